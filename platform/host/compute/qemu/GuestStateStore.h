#pragma once
// What a real guest keeps in its guest state file: after the file's 32-byte header, named
// sections, each "u32 name length, name, u64 data length, data" (little-endian), the last
// followed by a CRC-32 of every byte after the header. The sections are "uefi-vars" (the
// firmware's variable store), "uefi-template" (the store it started from) and "tpm/<file>"
// (the TPM emulator's state files). A file with no sections is a new machine's.
#include <filesystem>
#include <map>
#include <string>

namespace platform::host {

using GuestStateSections = std::map<std::string, std::string>;

// Fails (ServiceFailure, ERROR_INVALID_DATA) for damaged sections.
GuestStateSections ReadGuestStateSections(const std::filesystem::path& path);
// Keeps the file's header and replaces the rest atomically (a crash leaves the old file).
void WriteGuestStateSections(const std::filesystem::path& path, const GuestStateSections& sections);

}  // namespace platform::host
