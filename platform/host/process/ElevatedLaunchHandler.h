#pragma once
// Where the shell's "runas" goes once the user has agreed to the elevation prompt. The host
// carries the launch out; the relaunch installs it (testing/ElevatedLaunch.h), and tests put a
// handler of their own in its place. Without one the launch is not supported.
#include <functional>

#include <shellapi.h>

namespace platform::host {

// Carries out a "runas" request the user agreed to: TRUE, or FALSE with the last error set.
// It fills hProcess when SEE_MASK_NOCLOSEPROCESS is asked for.
using ElevatedLaunchHandler = std::function<BOOL(SHELLEXECUTEINFOW& request)>;

// Returns the previous handler; an empty one removes it.
ElevatedLaunchHandler SetElevatedLaunchHandler(ElevatedLaunchHandler handler);

// A copy of the handler in place now (empty when there is none), to call outside the lock.
ElevatedLaunchHandler CurrentElevatedLaunchHandler();

}  // namespace platform::host
