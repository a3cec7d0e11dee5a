#include "host/process/ChildProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <linuxentry.h>

#include <processthreadsapi.h>

#include "kernel/KernelObject.h"
#include "kernel/LinuxErrors.h"
#include "kernel/ReplacementFile.h"
#include "kernel/SessionEndSignals.h"
#include "kernel/ThreadStart.h"

extern char** environ;

namespace {

constexpr const char* ExitCodeVariable = "KIVOTOS_HOST_EXIT_CODE_FD";

class ChildProcess : public platform::KernelObject {
public:
    explicit ChildProcess(pid_t pid) : pid(pid) {}
    bool IsSignaled() const override { return ended; }

    const pid_t pid;
    // Written under the wait lock.
    bool ended = false;
    // Stays STILL_ACTIVE until WatchChild stores the final code in the same locked step that sets
    // ended.
    DWORD exitCode = STILL_ACTIVE;
};

void CloseDescriptor(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

// Waits for the child on a thread of its own, so that a wait on the handle is an ordinary
// kernel object wait (with or without messages) and nothing else reaps it.
void WatchChild(std::shared_ptr<ChildProcess> process, int report) {
    platform::StartThread("child-wait", [process, report] {
        int status = 0;
        while (::waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
        }
        DWORD code = 0;
        bool reported = false;
        std::uint32_t value = 0;
        ssize_t got;
        while ((got = ::read(report, &value, sizeof value)) < 0 && errno == EINTR) {
        }
        if (got == static_cast<ssize_t>(sizeof value)) {
            code = value;
            reported = true;
        }
        ::close(report);
        if (!reported) {
            if (WIFEXITED(status))
                code = static_cast<DWORD>(WEXITSTATUS(status));
            else if (WIFSIGNALED(status))
                code = 0xC000013Au;  // ended from outside, as a terminated process reports
        }
        platform::ChangeSignalState([&] {
            process->exitCode = code;
            process->ended = true;
        });
    }).detach();
}

void WriteExitCode(UINT exitCode) noexcept {
    const char* text = std::getenv(ExitCodeVariable);
    if (!text || !*text) return;
    char* end = nullptr;
    long descriptor = std::strtol(text, &end, 10);
    // Trailing text makes the whole value invalid: "7x" stops at the x and nothing is written.
    if (*end || descriptor < 0) return;
    struct stat status;
    // A number that is closed here, or belongs to something other than a pipe, is left alone.
    if (::fstat(static_cast<int>(descriptor), &status) != 0 || !S_ISFIFO(status.st_mode)) return;
    // WatchChild accepts exactly four bytes, and a write this small enters a pipe whole.
    std::uint32_t value = exitCode;
    [[maybe_unused]] auto written = ::write(static_cast<int>(descriptor), &value, sizeof value);
    ::close(static_cast<int>(descriptor));
}

}  // namespace

namespace platform::host {

HANDLE StartChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const EnvironmentChanges& environment, const std::string& standardErrorFile) {
    int errors = -1;
    if (!standardErrorFile.empty()) {
        // A new file in place of whatever has the name: an earlier run's output goes, and a link
        // planted there is removed, never written through.
        if (::unlink(standardErrorFile.c_str()) != 0 && errno != ENOENT) {
            SetLastError(Win32ErrorFromErrno(errno));
            return nullptr;
        }
        errors = CreateOwnerOnlyFile(standardErrorFile);
        if (errors < 0) {
            SetLastError(Win32ErrorFromErrno(errno));
            return nullptr;
        }
    }
    struct Closer {
        int& descriptor;
        ~Closer() { CloseDescriptor(descriptor); }
    } closeErrors{errors};
    int report[2];
    int execution[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return nullptr;
    }
    if (::pipe2(execution, O_CLOEXEC) != 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        CloseDescriptor(report[0]);
        CloseDescriptor(report[1]);
        return nullptr;
    }
    // Everything the child needs is made before the fork: after it only async-signal-safe
    // calls are allowed.
    std::vector<std::string> variables;
    for (char** each = environ; *each; ++each) {
        std::string entry = *each;
        std::string name = entry.substr(0, entry.find('='));
        bool changed = name == ExitCodeVariable;
        for (const auto& change : environment) changed = changed || change.first == name;
        if (!changed) variables.push_back(std::move(entry));
    }
    for (const auto& [name, value] : environment)
        if (value) variables.push_back(name + "=" + *value);
    variables.push_back(std::string(ExitCodeVariable) + "=" + std::to_string(report[1]));
    std::vector<char*> envp;
    for (auto& each : variables) envp.push_back(each.data());
    envp.push_back(nullptr);
    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(program);
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& each : argumentTexts) argv.push_back(each.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        for (int descriptor : {report[0], report[1], execution[0], execution[1]}) CloseDescriptor(descriptor);
        return nullptr;
    }
    if (pid == 0) {
        ::fcntl(report[1], F_SETFD, 0);
        platform::UnblockSignalsInChild();
        if (errors >= 0) ::dup2(errors, 2);
        ::execve(program.c_str(), argv.data(), envp.data());
        int error = errno;
        [[maybe_unused]] auto written = ::write(execution[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    ::close(execution[1]);
    int error = 0;
    ssize_t got;
    while ((got = ::read(execution[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(execution[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(report[0]);
        SetLastError(Win32ErrorFromErrno(error));
        return nullptr;
    }
    auto process = std::make_shared<ChildProcess>(pid);
    WatchChild(process, report[0]);
    return platform::InsertHandle(process);
}

// Gives 0 for a handle that is not a child process.
int ChildProcessId(HANDLE process) {
    auto child = std::dynamic_pointer_cast<ChildProcess>(platform::LookupHandle(process));
    return child ? child->pid : 0;
}

// Leaves the ending to the caller: for 0x12345 the pipe gets the whole value and the returned
// status is 0x45.
int ProcessExitStatus(UINT exitCode) noexcept {
    WriteExitCode(exitCode);
    return static_cast<int>(exitCode & 0xFFu);
}

}  // namespace platform::host

void ExitProcess(UINT exitCode) noexcept {
    WriteExitCode(exitCode);
    // _exit skips the usual flushing of stdio, so buffered output would be lost without this.
    std::fflush(nullptr);
    ::_exit(static_cast<int>(exitCode & 0xFFu));
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) noexcept {
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto child = platform::ReferenceHandle<ChildProcess>(process);
    if (!child) return FALSE;
    // A running child is a success with STILL_ACTIVE (259), so a child that really ended with 259
    // looks the same here.
    DWORD code = STILL_ACTIVE;
    // Nothing is changed; the call is used for its lock, which WatchChild also holds while
    // writing.
    platform::ChangeSignalState([&] { code = child->exitCode; });
    *exitCode = code;
    return TRUE;
}
