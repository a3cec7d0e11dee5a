#pragma once
// What the host was given since the test program started; with host/FaultInjection.h, which
// makes its calls fail on purpose.
#include <string_view>
#include <vector>

#include "../host/FaultInjection.h"

namespace platform::host {

// Every call received, in order; only those of `function` when given.
std::vector<ReceivedCall> ReceivedCalls(std::string_view function = {});
void ClearReceivedCalls();

}  // namespace platform::host
