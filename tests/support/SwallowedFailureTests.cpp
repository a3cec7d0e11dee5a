// The program's trace of the failures it goes on without.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <winerror.h>

#include "support/Errors.h"
#include "support/SwallowedFailure.h"

namespace {

// TraceSwallowed is given just the step's name and finds the error in the exception being handled,
// so it has to be called inside a catch block. Both the platform's error type and standard
// exceptions must yield their message.
TEST(SwallowedFailure, TracesTheStepWithTheErrorsMessage) {
    ::setenv("KIVOTOS_HOST_TRACE", "1", 1);
    testing::internal::CaptureStderr();
    try {
        throw winrt::hresult_error(E_ACCESSDENIED, L"The file is in use.");
    } catch (...) {
        TraceSwallowed("closing the page");
    }
    try {
        throw std::runtime_error("out of luck");
    } catch (...) {
        TraceSwallowed("opening the page");
    }
    ::unsetenv("KIVOTOS_HOST_TRACE");
    // Ends the capture, so it comes after both traces.
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("[kivotos] closing the page failed: The file is in use.\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("[kivotos] opening the page failed: out of luck"), std::string::npos) << trace;
}

}  // namespace
