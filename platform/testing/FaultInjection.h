#pragma once
// The host's test surface: make any call fail on purpose, and read back what the host was given
// since the test program started.
#include <string_view>
#include <vector>

#include "../host/FaultInjection.h"

namespace platform::host {

// Every call received, in order; only those of `function` when given.
std::vector<ReceivedCall> ReceivedCalls(std::string_view function = {});
void ClearReceivedCalls();

}  // namespace platform::host
