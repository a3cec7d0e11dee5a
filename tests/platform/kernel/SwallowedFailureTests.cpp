// The platform's trace of the failures it goes on without.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "kernel/SwallowedFailure.h"

namespace {

// Throws through TraceSwallowed case by case and compares what reaches stderr with an exact line.
// TraceOf sets or clears KIVOTOS_HOST_TRACE, starts the capture, runs the callback, and calls
// TraceSwallowed inside the catch block, where the exception is still the current one and need not
// be passed along. It clears the variable before returning, so no case leaves its setting to the
// next.
std::string TraceOf(const char* traceSetting, void (*raise)()) {
    if (traceSetting)
        ::setenv("KIVOTOS_HOST_TRACE", traceSetting, 1);
    else
        ::unsetenv("KIVOTOS_HOST_TRACE");
    testing::internal::CaptureStderr();
    try {
        raise();
    } catch (...) {
        platform::TraceSwallowed("closing the thing");
    }
    ::unsetenv("KIVOTOS_HOST_TRACE");
    return testing::internal::GetCapturedStderr();
}

TEST(SwallowedFailure, TracesTheStepAndTheFailureOnlyWhenTheTraceIsOn) {
    struct Case {
        const char* name;
        // Null leaves the variable unset, while "0" sets it to a value that must not turn the
        // trace on.
        const char* setting;
        void (*raise)();
        std::string expected;
    } cases[] = {
        {"a standard exception", "1", [] { throw std::runtime_error("the disk is full"); },
         "[host] closing the thing failed: the disk is full\n"},
        {"something else thrown", "1", [] { throw 42; },
         "[host] closing the thing failed: a failure that is not a standard exception\n"},
        {"the trace off", nullptr, [] { throw std::runtime_error("the disk is full"); }, ""},
        {"the trace set to another value", "0", [] { throw std::runtime_error("the disk is full"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TraceOf(c.setting, c.raise), c.expected);
    }
}

}  // namespace
