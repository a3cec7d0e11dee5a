#pragma once
// A machine saved to a file, from which a later machine of the same id resumes. The file is
// a header, little-endian, followed by the saved machine as UTF-8 JSON and, from an engine that
// runs real guests, the guest's own saved state (the engine's stream):
//   0  magic "KVTSAVE" + 0x1A
//   8  format version: 1 (no stream, 32-byte header) or 2 (a stream follows, 48-byte header)
//  12  header size: 32 or 48, or 64 or 80 with the keyed checksum
//  16  payload length in bytes (64-bit)
//  24  CRC-32 (IEEE) of the payload
//  28  version 1: CRC-32 of the header's bytes before it (zero in files written before that)
//  32  stream length in bytes (64-bit), version 2
//  40  CRC-32 of the stream, version 2
//  44  CRC-32 of the header's bytes before it, as at 28 in version 1
// A header may be larger than its version's: from its version's size on, 32 bytes are the
// keyed checksum (HMAC-SHA-256 with the user's key, SaveStateKey.h) of the payload, then the
// stream, then the header's bytes before the keyed checksum. A file without one (written before
// saves were signed) is still read; whether it is this user's is CheckSaveStateOrigin's to say.
// The payload: {"Id", "RuntimeId", "Owner", "Configuration" (the machine's document with every
// change applied to it while it ran), "GuestScreen": {"Width", "Height"}, and with a stream
// "Engine" (the engine that wrote it) and "EngineState" (what the engine needs to resume)}.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/compute/Guest.h"

namespace platform::host {

struct SavedMachine {
    std::string Id;
    std::string RuntimeId;
    std::string Owner;
    nlohmann::json Configuration;
    GuestScreenSize GuestScreen;
    std::string Engine;  // empty: the simulated engine's file, with no stream
    nlohmann::json EngineState;
    std::uint64_t StreamOffset = 0;  // where the stream starts in the file; 0: no stream
    std::uint64_t StreamLength = 0;
    std::uint32_t StreamCrc = 0;  // the stream's checksum, as the header gives it
    std::string Mac;              // the keyed checksum the file carries; empty: none
};

// Replaces the file atomically, so that a failed save never leaves a half-written state
// behind. Signed with the user's key; without a keyed checksum when the key cannot be used (the
// trace says why). Throws ServiceFailure.
void WriteSaveStateFile(const std::filesystem::path& path, const SavedMachine& machine);
// The same with the engine's stream: `writeStream` writes it to the descriptor, which is
// positioned where the stream starts, and returns once all of it is written. When it throws,
// no file is left at `path` nor beside it.
void WriteSaveStateFile(const std::filesystem::path& path, const SavedMachine& machine,
                        const std::function<void(int descriptor)>& writeStream);
// Throws ServiceFailure for a missing file, a file of another kind, one that is cut short or
// damaged (the stream's checksum included). Reads the stream only to check it.
SavedMachine ReadSaveStateFile(const std::filesystem::path& path);
// The same but for the stream's checksum, which takes reading as much as the guest's memory:
// an engine that restores the stream checks it with CheckSaveStateStream before the machine
// counts as created (while it loads the stream, as the machine stays paused until it starts).
SavedMachine ReadSaveStateFileHeader(const std::filesystem::path& path);
// Throws ServiceFailure (ERROR_INVALID_DATA) when the stream is cut short or its checksum is not
// the header's; a machine without a stream passes.
void CheckSaveStateStream(const std::filesystem::path& path, const SavedMachine& machine);
// Reads the whole file (the stream included) and throws ServiceFailure unless its keyed
// checksum is the one this user's key gives: TRUST_E_NOSIGNATURE for a file without one,
// TRUST_E_BAD_DIGEST for one made with another key or changed since, TRUST_E_SUBJECT_NOT_TRUSTED
// when the user's key cannot be used. Nothing of a file from elsewhere may reach an engine's
// loader before it passes (or the user accepts it anyway).
void CheckSaveStateOrigin(const std::filesystem::path& path, const SavedMachine& machine);

}  // namespace platform::host
