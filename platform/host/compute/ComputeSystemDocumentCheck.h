#pragma once
// The compute system document as the service checks it: schema version, every member with its
// type and meaning, and the files the machine will open (checked against the disk and the
// access grants by the service, which knows the machine's id).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/compute/ComputeJsonReader.h"
#include "host/compute/Guest.h"

namespace platform::host {

enum class MachineFileKind { VirtualDisk, Image, GuestState, RuntimeState, SaveState };

struct MachineFile {
    MachineFileKind Kind;
    std::string Path;    // absolute, UTF-8
    std::string Member;  // where the document names it, for messages
};

struct CheckedComputeSystemDocument {
    nlohmann::json Document;
    std::string Owner;
    bool TerminateOnLastHandleClosed = false;
    std::vector<MachineFile> Files;
    // Network endpoints the machine's connected adapters attach to.
    std::vector<std::string> Endpoints;
    std::optional<std::string> RestoreFrom;
    // The user has accepted a saved state that does not carry this user's keyed checksum.
    bool AllowForeignSave = false;
    GuestScreenSize Screen;
};

struct SchemaVersion {
    std::uint64_t Major;
    std::uint64_t Minor;
};
// The schema versions this host reads, oldest first.
const std::vector<SchemaVersion>& SupportedSchemaVersions();

// Throws ServiceFailure: HCS_E_INVALID_JSON for text that is not JSON, a missing or unknown
// member or one of the wrong type; E_INVALIDARG for a value that does not fit.
CheckedComputeSystemDocument CheckComputeSystemDocument(std::string_view text);

// The device documents, shared with the modification requests. Each consumes the reader's
// members and rejects unknown ones.
void CheckComPortSettings(JsonObjectReader& settings, bool allowEmptyPipe);
// `key` is the name the adapter is known by in the machine (its endpoint id). True when the
// adapter is connected, that is, needs its endpoint.
bool CheckNetworkAdapterSettings(JsonObjectReader& settings, std::string_view key);
// The file the attachment opens, if any (pass-through devices and empty drives open none).
std::optional<MachineFile> CheckScsiAttachmentSettings(JsonObjectReader& settings);
void CheckGpuSettings(JsonObjectReader& settings);
// An attachment number of a SCSI controller ("0" to "63").
bool IsScsiAttachmentNumber(std::string_view key);

}  // namespace platform::host
