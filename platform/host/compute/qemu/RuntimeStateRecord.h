#pragma once
// The runtime state file of a machine on the QEMU engine: after the file's 32-byte header, while
// the machine runs, one JSON record of what runs it ({"Engine", "Pid", "Folder", "Accelerator",
// "Sockets"}); header only once it has ended. A run that was killed leaves its record behind,
// and the next start of the machine clears what that run left in its working folder.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "host/compute/qemu/GuestStateStore.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

// Null when the file holds no record.
nlohmann::json ReadRuntimeRecord(const std::filesystem::path& path);
// Replaces the record atomically; null leaves the header alone.
void WriteRuntimeRecord(const std::filesystem::path& path, const nlohmann::json& record);
// Whether a name is one the host gives a working folder (the machine's runtime id).
bool IsRuntimeIdName(const std::string& name);
// Opens a working folder and takes the lock that tells a later start its run still lives.
UniqueFd HoldWorkFolder(const std::filesystem::path& folder);
// The firmware variables ("uefi-vars") and TPM state ("tpm/<file>") a killed run left in the
// working folder its record names, if that folder is one ClearLeftoversOf would clear; they
// are newer than what the run's guest state file holds.
GuestStateSections LeftGuestStateOf(const nlohmann::json& record, const std::filesystem::path& workFolders);
// Removes the engine's files from the working folder a killed run left behind, and the folder
// when nothing else is in it; whatever it leaves, it says so in the trace.
void ClearLeftoversOf(const nlohmann::json& record, const std::filesystem::path& workFolders);

}  // namespace platform::host
