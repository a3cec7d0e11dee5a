#pragma once
// A request of the compute service that fails: the code and the message of its error document.
#include <string>

#include <minwindef.h>

#include "kernel/ServiceFailure.h"

namespace platform::host {

// The compute service's name for the host's one kind of refusal.
using ComputeFailure = ServiceFailure;

// {"Error": <code as a signed number>, "ErrorMessage": <message>}, compact.
std::string ErrorDocument(HRESULT code, const std::string& message);

}  // namespace platform::host
