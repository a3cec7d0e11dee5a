/*
 * Checks how EnsureVmmsRunning starts a service and waits for it, against scripted states instead
 * of a real service. A test sets the sequence of states, makes the call, then compares the result,
 * the last error and the logged platform calls. A manual clock replaces the program's clock, so
 * waiting can be measured exactly. Services, injected failures, elevation and the clock are shared
 * by the process, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <errhandlingapi.h>
#include <winerror.h>

#include "platform/kernel/Clock.h"
#include "platform/testing/HostCallLog.h"
#include "platform/host/process/ProcessToken.h"
#include "platform/host/services/ServiceControl.h"
#include "support/VmmsService.h"

using namespace platform::host;

namespace {

class VmmsStart : public ::testing::Test {
protected:
    void SetUp() override {
        // SetClock returns the clock it replaces, which TearDown puts back so that later tests do
        // not run on this one.
        previousClock_ = platform::SetClock(clock_);
        ResetServices();
        ClearInjectedFailures();
        ClearReceivedCalls();
    }
    void TearDown() override {
        platform::SetClock(previousClock_);
        ResetServices();
        // Withdraws the scripted elevation, which would otherwise carry over into other tests.
        ScriptProcessElevation(std::nullopt);
        ClearInjectedFailures();
    }

    std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
    std::shared_ptr<platform::Clock> previousClock_;
};

constexpr ServiceStatusStep Running{SERVICE_RUNNING};
constexpr ServiceStatusStep Stopped{SERVICE_STOPPED};
// A rising check point signals progress; the wait hint says, in milliseconds, how long the next
// step may take.
constexpr ServiceStatusStep Starting(DWORD checkPoint, DWORD waitHint) {
    return {SERVICE_START_PENDING, checkPoint, waitHint};
}

TEST_F(VmmsStart, WaitsForTheServiceAsItReportsProgress) {
    struct Case {
        const char* name;
        // Each query takes the next state, and the last one repeats: "stays stopped" lists one
        // state yet expects two queries.
        std::vector<ServiceStatusStep> states;
        bool running;
        DWORD error;  // when not running
        std::size_t starts;
        // Zero means that the number is not checked, as in the timeout case, where it depends on
        // the polling interval.
        std::size_t queries;
    } cases[] = {
        {"already running", {Running}, true, 0, 0, 1},
        {"started with checkpoints", {Stopped, Starting(1, 3000), Starting(2, 3000), Running}, true, 0, 1, 4},
        {"slow but within its wait hint",
         {Stopped, Starting(1, 1000), Starting(1, 1000), Starting(1, 1000), Running},
         true,
         0,
         1,
         5},
        {"stopping first", {{SERVICE_STOP_PENDING, 1, 2000}, Stopped, Starting(1, 2000), Running}, true, 0, 1, 4},
        {"stays stopped", {Stopped}, false, ERROR_FUNCTION_FAILED, 1, 2},
        {"stops again while starting", {Stopped, Starting(1, 2000), Stopped}, false, ERROR_FUNCTION_FAILED, 1, 3},
        {"pending without progress", {Stopped, Starting(3, 1000)}, false, ERROR_TIMEOUT, 1, 0},
        {"an unexpected state after the start", {Stopped, {SERVICE_PAUSED}}, true, 0, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearReceivedCalls();
        ScriptServiceStates("vmms", c.states);
        // Taken per case, as the clock is shared by all of them and runs on.
        std::uint64_t start = clock_->Now();
        SERVICE_STATUS_PROCESS status{};
        SetLastError(0);
        EXPECT_EQ(EnsureVmmsRunning(&status), c.running);
        if (!c.running) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(ReceivedCalls("StartServiceW").size(), c.starts);
        if (c.queries) {
            EXPECT_EQ(ReceivedCalls("QueryServiceStatusEx").size(), c.queries);
        }
        EXPECT_EQ(ReceivedCalls("CloseServiceHandle").size(), 2u) << "both handles are closed";
        // The check point stays at 3 with a hint of 1000, so the wait has to last longer than 1000
        // and end by 1500.
        if (c.error == ERROR_TIMEOUT) {
            std::uint64_t waited = clock_->Now() - start;
            EXPECT_GT(waited, 1000u) << "gave the service its wait hint";
            EXPECT_LE(waited, 1500u) << "and not much more";
        }
        // The paused case also counts as success, so the state is compared only where the script
        // ends in running.
        if (c.running && c.states.back().state == SERVICE_RUNNING) {
            EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        }
    }
}

TEST_F(VmmsStart, ReportsWhyTheServiceCannotBeReached) {
    struct Case {
        const char* name;
        const char* function;  // the call that fails
        DWORD error;
        bool elevated;
    } cases[] = {
        {"no service manager", "OpenSCManagerW", ERROR_ACCESS_DENIED, true},
        {"no service", "OpenServiceW", ERROR_SERVICE_DOES_NOT_EXIST, true},
        {"start refused", "StartServiceW", ERROR_SERVICE_DISABLED, true},
        {"standard user", nullptr, ERROR_ACCESS_DENIED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearReceivedCalls();
        // Stopped first, so that the call has a reason to start the service and can reach each
        // failure.
        ScriptServiceStates("vmms", {Stopped, Running});
        ScriptProcessElevation(c.elevated);
        if (c.function) InjectFailure(c.function, HRESULT_FROM_WIN32(c.error));
        SERVICE_STATUS_PROCESS status{};
        // An arbitrary value that must not survive the call.
        status.dwCurrentState = 77;
        EXPECT_FALSE(EnsureVmmsRunning(&status));
        EXPECT_EQ(GetLastError(), c.error);
        // When the start is refused, the state has already been queried, so the record shows
        // stopped. The other cases fail before any query and leave zero.
        EXPECT_EQ(status.dwCurrentState,
                  c.function && std::string(c.function) == "StartServiceW" ? static_cast<DWORD>(SERVICE_STOPPED) : 0u)
            << "the record is cleared before anything is asked";
    }
    EXPECT_FALSE(EnsureVmmsRunning(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
