#pragma once
// The error document with which the compute service answers a request it refuses.
#include <string>

#include <minwindef.h>

namespace platform::host {

// {"Error": <code as a signed number>, "ErrorMessage": <message>}, compact.
std::string ErrorDocument(HRESULT code, const std::string& message);

}  // namespace platform::host
