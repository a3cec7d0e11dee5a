#pragma once
// Delivery of the host's events to its subscribers and to the trace.
#include "host/compute/ComputeHost.h"

namespace platform::host {

// Call with no lock of the service held.
void RaiseComputeHostEvent(const ComputeHostEvent& event);
// One line on standard error when the trace is on.
void TraceComputeHost(const std::string& line);

}  // namespace platform::host
