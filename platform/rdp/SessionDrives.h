#pragma once
// What an enhanced session shares of the control's drives.
#include <vector>

#include "rdp/ControlCore.h"
#include "rdp/ScreenSource.h"

namespace platform::rdp {

// The drives switched on (while drive redirection is on) and those that joined the session
// while dynamic drive redirection is on; only drives with a folder behind them.
std::vector<SharedDrive> SharedDrivesOf(const ControlCore& core);

}  // namespace platform::rdp
