#pragma once
// Which requests a compute system takes in each of its states and the state each leaves it in,
// from one table, so that no request can move a machine where the service does not allow.
#include <optional>

#include "host/compute/ComputeHost.h"
#include "host/compute/ComputeService.h"

namespace platform::host {

// The state `request` leaves a machine in that is `from` (the same state for a request that
// changes none); nothing when the machine does not take the request in that state.
std::optional<ComputeSystemState> StateAfterRequest(ComputeRequest request, ComputeSystemState from);
// Whether a machine may end on its own (its guest powered off, what ran it died) from `from`.
bool CanEndFrom(ComputeSystemState from);

}  // namespace platform::host
