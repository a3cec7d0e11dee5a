#pragma once
// The guest state file (firmware variables, TPM state) and the runtime state file of a machine.
// Both start empty: a 32-byte header, little-endian:
//   0  magic "KVTVMGS" + 0x1A (guest state) or "KVTVMRS" + 0x1A (runtime state)
//   8  format version, 1
//  12  header size, 32
//  16  16 random bytes that tell one file from another
// The machine's document may name only files of the right kind.
#include <filesystem>

namespace platform::host {

enum class GuestStateFileKind { GuestState, RuntimeState };

// Fails (ServiceFailure) when the folder does not exist or the file already does: a guest
// state file holds the machine's TPM keys and is never overwritten.
void CreateEmptyGuestStateFile(const std::filesystem::path& path, GuestStateFileKind kind);
// Fails (ServiceFailure) unless the file exists and carries the header of `kind`.
void CheckGuestStateFile(const std::filesystem::path& path, GuestStateFileKind kind);

}  // namespace platform::host
