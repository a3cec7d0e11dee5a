// Tracing of the failures the platform goes on without, on the host's trace.
#include "kernel/SwallowedFailure.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace platform {

namespace {

bool HostTraceEnabled() {
    const char* value = std::getenv("KIVOTOS_HOST_TRACE");
    return value && std::strcmp(value, "1") == 0;
}

// Nothing is allocated: this runs where memory may be what ran out.
void Write(std::string_view step, const char* what) {
    std::fprintf(stderr, "[host] %.*s failed: %s\n", static_cast<int>(step.size()), step.data(), what);
}

}  // namespace

void TraceSwallowed(std::string_view step) noexcept {
    if (!HostTraceEnabled()) return;
    auto current = std::current_exception();
    if (!current) return Write(step, "(no failure is being handled)");
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        Write(step, error.what());
    } catch (...) {
        Write(step, "a failure that is not a standard exception");
    }
}

}  // namespace platform
