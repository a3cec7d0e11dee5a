#pragma once
// How the host's shell opens things. "open" of an address or an existing file runs the
// desktop's opener, detached: KIVOTOS_HOST_OPENER names it (default: xdg-open on the PATH;
// "none": there is no opener, as on a machine without a desktop). "runas" first asks the user
// agent's elevation prompt (declined: ERROR_CANCELLED), then goes to the elevated-launch
// handler, which the relaunch installs; without one the launch is not supported.
#include <functional>

#include <shellapi.h>

namespace platform::host {

// Carries out a "runas" request the user agreed to: TRUE, or FALSE with the last error set.
// It fills hProcess when SEE_MASK_NOCLOSEPROCESS is asked for.
using ElevatedLaunchHandler = std::function<BOOL(SHELLEXECUTEINFOW& request)>;

// Returns the previous handler; an empty one removes it.
ElevatedLaunchHandler SetElevatedLaunchHandler(ElevatedLaunchHandler handler);

}  // namespace platform::host
