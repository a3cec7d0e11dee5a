#pragma once
// A failure the platform goes on without: traced with the step that failed, never thrown on.
#include <string_view>

namespace platform {

// Call only inside a catch block: writes "[host] <step> failed: <what()>" on standard error
// when the host's trace is on (KIVOTOS_HOST_TRACE=1).
void TraceSwallowed(std::string_view step) noexcept;

}  // namespace platform
