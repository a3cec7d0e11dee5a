/*
 * Runs real shell commands through the host's Win32-shaped process calls and checks what the
 * parent learns from them: the handle is waited on, the exit code read, the handle closed.
 * Elevated launches are covered from the splitting of the parameter text to the finished child.
 * The last test leaves processes aside and checks how a setting's text becomes named failures,
 * which stay in force until cleared.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <errhandlingapi.h>
#include <handleapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>
#include <winerror.h>

#include "platform/host/process/ChildProcess.h"
#include "platform/host/process/ElevatedLaunch.h"
#include "platform/host/EnvironmentFaults.h"
#include "platform/host/FaultInjection.h"

namespace {

using namespace platform::host;

// Yields 0 when no process starts, the same value as a successful child, so the failed expectation
// on the handle is what tells the two apart. The wait is limited to 30 seconds so that a stuck
// child fails the test instead of hanging it.
DWORD RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
               const EnvironmentChanges& environment = {}) {
    HANDLE process = StartChildProcess(program, arguments, environment);
    EXPECT_NE(process, nullptr);
    if (!process) return 0;
    EXPECT_EQ(WaitForSingleObjectEx(process, 30000, FALSE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    CloseHandle(process);
    return code;
}

TEST(ChildProcess, ItsHandleIsSignalledWhenItEndsAndGivesItsExitStatus) {
    EXPECT_EQ(RunToEnd("/bin/sh", {"-c", "exit 3"}), 3u);
    // The child's environment is this one's with the changes.
    EXPECT_EQ(RunToEnd("/bin/sh", {"-c", "test \"$A\" = 1 && test -z \"${HOME+set}\""},
                       {{"A", "1"}, {"HOME", std::nullopt}}),
              0u);
}

TEST(ChildProcess, AProgramThatCannotRunIsRefusedAtOnce) {
    // The refusal comes from the start call itself, as a null handle and a last error, so there is
    // no child whose exit status has to be interpreted.
    EXPECT_EQ(StartChildProcess("/nonexistent/program", {}), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(ChildProcess, AWholeExitCodeReachesTheParentThroughItsReport) {
    // The child writes the four bytes itself, as ProcessExitStatus does, then ends with the
    // low byte that is all the exit status can hold.
    const char* script = "printf '\\307\\004\\007\\200' >&$KIVOTOS_HOST_EXIT_CODE_FD; exit 199";
    // The octal escapes are the bytes C7 04 07 80, which read with the low byte first give
    // 0x800704C7. The plain exit status, 199, is 0xC7, so a parent that ignored the report would
    // return 0xC7 here.
    EXPECT_EQ(RunToEnd("/bin/sh", {"-c", script}), 0x800704C7u);
}

TEST(ElevatedLaunch, SplitsParametersAsTheRuntimeSplitsACommandLine) {
    struct Case {
        const wchar_t* parameters;
        std::vector<std::wstring> arguments;
    } cases[] = {
        {L"", {}},
        {L"  a\tb  ", {L"a", L"b"}},
        {L"\"C:\\VMs\\My Machine.kvt\"", {L"C:\\VMs\\My Machine.kvt"}},
        {L"a\\\\\\\"b c", {L"a\\\"b", L"c"}},
        {L"\"a\\\\\" b", {L"a\\", L"b"}},
        {L"\"say \"\"hi\"\"\"", {L"say \"hi\""}},
        {L"a\\b", {L"a\\b"}},
    };
    // Backslashes count as escapes just before a quote: three and a quote give one backslash and a
    // literal quote, two and a quote give one backslash and close the quoting, while the one in
    // a\b stays. A doubled quote inside quotes gives one quote.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.parameters)));
        EXPECT_EQ(SplitParameters(c.parameters), c.arguments);
    }
}

TEST(ElevatedLaunch, RunsTheFileAsAnElevatedChildWithAWaitableHandle) {
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    request.fMask = SEE_MASK_NOCLOSEPROCESS;
    request.lpFile = L"/bin/sh";
    // Splits into two arguments, -c and the whole script. The escaped quotes reach the shell as
    // plain ones, and the status is 7 only if the variable is 1; otherwise the failed test command
    // ends the shell with 1.
    request.lpParameters = L"-c \"test \\\"$KIVOTOS_HOST_ELEVATED\\\" = 1 && exit 7\"";
    ASSERT_TRUE(LaunchElevated(request));
    ASSERT_NE(request.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(request.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(request.hProcess, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(request.hProcess);

    request.lpFile = L"/nonexistent/Kivotos.exe";
    EXPECT_FALSE(LaunchElevated(request));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(EnvironmentFaults, EachNamedFunctionFailsWithItsCodeUntilCleared) {
    InjectFailuresFromSetting("HcsGetServiceProperties=0x80370114,HcnOpenNetwork=5");
    // Asking twice shows that taking a failure does not use it up.
    for (int i = 0; i < 2; ++i) {
        auto failure = TakeInjectedFailure("HcsGetServiceProperties");
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code, static_cast<HRESULT>(0x80370114));
    }
    EXPECT_EQ(TakeInjectedFailure("HcnOpenNetwork")->code, 5);
    ClearInjectedFailures();

    // In turn: no equals sign, no name, no code, a digit that is not hexadecimal, and a code one
    // past the largest 32-bit value.
    for (const char* malformed : {"HcsGetServiceProperties", "=1", "Hcs=", "Hcs=0x1g", "Hcs=0x100000000"}) {
        SCOPED_TRACE(malformed);
        EXPECT_THROW(InjectFailuresFromSetting(malformed), std::invalid_argument);
    }
    ClearInjectedFailures();
}

}  // namespace
