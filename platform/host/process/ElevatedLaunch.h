#pragma once
// "runas" on this host: the elevation prompt has been agreed to (the shell asks the user agent
// first), and the file runs again as a child process whose token counts as elevated
// (KIVOTOS_HOST_ELEVATED=1 in its environment), with the parameters split as the runtime
// splits a command line. With SEE_MASK_NOCLOSEPROCESS the request receives the waitable
// process handle.
#include <optional>
#include <string>
#include <vector>

#include <shellapi.h>

namespace platform::host {

// Installs the handler for the process (the entry point does, before the program starts).
void InstallElevatedLaunch();

// A variable every later elevated child gets in addition (or without, for nullopt).
void SetElevatedLaunchEnvironment(const std::string& name, std::optional<std::string> value);

// The arguments a parameters text stands for, by the runtime's rules for every argument after
// the program name.
std::vector<std::wstring> SplitParameters(const std::wstring& parameters);

// The handler itself: TRUE, or FALSE with the last error set.
BOOL LaunchElevated(SHELLEXECUTEINFOW& request);

}  // namespace platform::host
