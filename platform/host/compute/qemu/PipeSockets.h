#pragma once
// Named pipes of the compute system document ("\\.\pipe\NAME": COM ports, the basic and the
// enhanced video connection) are Unix sockets in one folder of the user's:
// $XDG_RUNTIME_DIR/kivotos-pipes (else /tmp/kivotos-pipes-<uid>; also when $XDG_RUNTIME_DIR is
// not the user's own or others may write it; and when another user took that /tmp name first,
// <home>/.cache/kivotos/kivotos-pipes), mode 0700, NAME as the socket's file name. The machines' own working
// folders sit beside it in kivotos-machines.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform::host {

// Created on first use; fails (ServiceFailure) when it exists but is not this user's own
// private folder.
std::filesystem::path PipeSocketFolder();
std::filesystem::path MachineWorkFolders();
// The socket of a pipe name; fails (E_INVALIDARG) for a name that is not "\\.\pipe\NAME", names
// a path, or does not fit a socket address.
std::filesystem::path PipeSocketPath(const std::string& pipeName);
// The user a SID of this host names ("S-1-22-1-<uid>"), if it names one.
std::optional<uid_t> UserOfSid(const std::string& sid);
// A path in one of the folders above as reached through the descriptor held since the folder
// was checked ("/proc/self/fd/N/NAME", short whatever the folder's path): what is bound or
// connected there is in the checked folder even if it was renamed since. Other paths as given.
std::filesystem::path ReachThroughHeldFolder(const std::filesystem::path& path);
// Fails (E_INVALIDARG) for a path too long for a socket address.
void CheckSocketPathLength(const std::filesystem::path& path);

}  // namespace platform::host
