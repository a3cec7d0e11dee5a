/*
 * Checks the service manager calls for the service "vmms" against states that the tests dictate. A
 * test sets these through KIVOTOS_HOST_VMMS followed by ResetServices, or through
 * ScriptServiceStates, and then opens, starts and queries the service as a program would. Queries
 * move the reported state along, so their number and order matter. Settings, scripts, elevation
 * and injected failures outlive a single call, which is why the fixture clears them after each
 * test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <errhandlingapi.h>
#include <winerror.h>
#include <winsvc.h>

#include "platform/host/FaultInjection.h"
#include "platform/host/process/ProcessToken.h"
#include "platform/host/services/ServiceControl.h"

using namespace platform::host;

namespace {

class ServiceControl : public ::testing::Test {
protected:
    void SetUp() override { ClearInjectedFailures(); }
    void TearDown() override {
        ::unsetenv("KIVOTOS_HOST_VMMS");
        // Comes after the variable is unset, in the same order as in the tests: environment first,
        // then reset.
        ResetServices();
        ScriptProcessElevation(std::nullopt);
        ClearInjectedFailures();
    }

    // Keeps the manager's handle in manager_ and overwrites what was there, so a test that calls
    // this twice closes the first one itself. It returns null when the service cannot be opened,
    // and GetLastError() then tells why.
    SC_HANDLE Open(DWORD access) {
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        EXPECT_NE(manager_, nullptr);
        return OpenServiceW(manager_, L"vmms", access);
    }
    ~ServiceControl() override {
        if (manager_) CloseServiceHandle(manager_);
    }

    SC_HANDLE manager_ = nullptr;
};

// Makes exactly one query, so each call can move a starting service or a script one step on. A
// failed query gives 0, which is none of the service states.
DWORD StateOf(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed))
        return 0;
    return status.dwCurrentState;
}

TEST_F(ServiceControl, TheEnvironmentDescribesTheServiceForAWholeRun) {
    struct Case {
        const char* setting;
        DWORD before;
        DWORD startError;  // 0: the start request is accepted
        // The states that successive queries report after the start request. For "stopped" that is
        // two queries pending, then running, and running again to show that it stays so.
        std::vector<DWORD> after;
    } cases[] = {
        {"running", SERVICE_RUNNING, ERROR_SERVICE_ALREADY_RUNNING, {SERVICE_RUNNING}},
        {"stopped",
         SERVICE_STOPPED,
         0,
         {SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_RUNNING}},
        {"disabled", SERVICE_STOPPED, ERROR_SERVICE_DISABLED, {SERVICE_STOPPED}},
        {"failing", SERVICE_STOPPED, 0, {SERVICE_START_PENDING, SERVICE_STOPPED}},
        {"hanging", SERVICE_STOPPED, 0, {SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_START_PENDING}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        ::setenv("KIVOTOS_HOST_VMMS", c.setting, 1);
        // Makes the new setting count and drops the progress of the row before.
        ResetServices();
        SC_HANDLE service = Open(SERVICE_START | SERVICE_QUERY_STATUS);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(StateOf(service), c.before);
        // Both sides are truth values: the call must succeed exactly when the row names no error.
        EXPECT_EQ(StartServiceW(service, 0, nullptr) != FALSE, c.startError == 0);
        if (c.startError) {
            EXPECT_EQ(GetLastError(), c.startError);
        } else {
            // A second start is refused as already running although the service is still pending,
            // and it must not disturb the states checked next.
            EXPECT_FALSE(StartServiceW(service, 0, nullptr)) << "a start is under way";
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
        }
        for (DWORD state : c.after) EXPECT_EQ(StateOf(service), state);
        EXPECT_TRUE(CloseServiceHandle(service));
        CloseServiceHandle(manager_);
        // Cleared after closing, so that the fixture's destructor does not close the same handle
        // again.
        manager_ = nullptr;
    }

    ::setenv("KIVOTOS_HOST_VMMS", "missing", 1);
    ResetServices();
    // The manager itself still opens, which Open() checks; it is the service that is not found.
    EXPECT_EQ(Open(SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ServiceControl, ScriptedStatesAreReportedOneQueryAtATime) {
    // A step is a state, then optionally a checkpoint and a wait hint, here 4 and 1500. The name
    // is given in capitals and opened in small letters, so case does not matter.
    ScriptServiceStates("VMMS", {{SERVICE_STOPPED}, {SERVICE_START_PENDING, 4, 1500}, {SERVICE_RUNNING}});
    SC_HANDLE service = Open(SERVICE_START | SERVICE_QUERY_STATUS);
    ASSERT_NE(service, nullptr);
    // The start is accepted because the first step is "stopped", and it uses up no step: the next
    // query still reports that one.
    EXPECT_TRUE(StartServiceW(service, 0, nullptr)) << "the first step is the state before any query";
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                     &needed));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                     &needed));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_EQ(status.dwCheckPoint, 4u);
    EXPECT_EQ(status.dwWaitHint, 1500u);
    EXPECT_EQ(StateOf(service), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(StateOf(service), static_cast<DWORD>(SERVICE_RUNNING)) << "the last step stays";
    CloseServiceHandle(service);
}

// Rights are fixed when a handle is opened and checked at each use, so a handle opened for queries
// cannot start the service.
TEST_F(ServiceControl, HandlesCarryTheirRights) {
    SC_HANDLE queryOnly = Open(SERVICE_QUERY_STATUS);
    ASSERT_NE(queryOnly, nullptr);
    EXPECT_FALSE(StartServiceW(queryOnly, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // 8 bytes are too few for the structure, so the call fails and reports the full size in
    // `needed`, which lets a caller try again with enough room.
    EXPECT_FALSE(QueryServiceStatusEx(queryOnly, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), 8, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
    EXPECT_FALSE(QueryServiceStatusEx(manager_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                      &needed))
        << "the manager is not a service";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseServiceHandle(queryOnly));
    EXPECT_FALSE(CloseServiceHandle(queryOnly));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    EXPECT_EQ(OpenServiceW(manager_, L"spooler", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

    // The manager was opened before this, so the refusal comes from opening the service with the
    // start right.
    ScriptProcessElevation(false);
    EXPECT_EQ(OpenServiceW(manager_, L"vmms", SERVICE_START | SERVICE_QUERY_STATUS), nullptr)
        << "a standard user may not start a system service";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SC_HANDLE standard = OpenServiceW(manager_, L"vmms", SERVICE_QUERY_STATUS);
    EXPECT_NE(standard, nullptr) << "but may look at it";
    CloseServiceHandle(standard);

    // The failure is given as an HRESULT, but the caller sees the plain Win32 code: 0x80070005
    // comes back from GetLastError() as 5.
    InjectFailure("OpenSCManagerW", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
