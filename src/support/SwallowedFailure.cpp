// Tracing of the failures the program goes on without.
#include "support/SwallowedFailure.h"

#include <string>

#include "support/Errors.h"
#include "support/Text.h"
#include "support/Trace.h"

void TraceSwallowed(std::string_view step) noexcept {
    if (!ProgramTraceEnabled()) return;
    try {
        auto error = ErrorOfCurrentException();
        TraceProgram(std::string(step) + " failed: " + WideToUtf8(ErrorMessageText(error)));
    } catch (...) {
        // Tracing the failure ran out of memory: the line is lost, the program goes on as it would have.
    }
}
