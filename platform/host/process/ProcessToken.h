#pragma once
// The host's view of the running process: whether its token is elevated. A Linux user has no
// elevation, so the process counts as elevated unless a test or the environment says otherwise:
// KIVOTOS_HOST_ELEVATED=0 makes it a standard user's process.
#include <optional>

namespace platform::host {

bool ProcessIsElevated();
// Overrides the environment for this process; nullopt gives the decision back to it.
void ScriptProcessElevation(std::optional<bool> elevated);

}  // namespace platform::host
