#pragma once
// A machine saved to a file, from which a later machine of the same id resumes. The file is
// a 32-byte header, little-endian, followed by the saved machine as UTF-8 JSON:
//   0  magic "KVTSAVE" + 0x1A
//   8  format version, 1
//  12  header size, 32
//  16  payload length in bytes (64-bit)
//  24  CRC-32 (IEEE) of the payload
//  28  zero
// The payload: {"Id", "RuntimeId", "Owner", "Configuration" (the machine's document with every
// change applied to it while it ran), "GuestScreen": {"Width", "Height"}}.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/Guest.h"

namespace platform::host {

struct SavedMachine {
    std::string Id;
    std::string RuntimeId;
    std::string Owner;
    nlohmann::json Configuration;
    GuestScreenSize GuestScreen;
};

// Replaces the file atomically, so that a failed save never leaves a half-written state
// behind. Throws ComputeFailure.
void WriteSaveStateFile(const std::filesystem::path& path, const SavedMachine& machine);
// Throws ComputeFailure for a missing file, a file of another kind, one that is cut short or
// damaged.
SavedMachine ReadSaveStateFile(const std::filesystem::path& path);

}  // namespace platform::host
