#include "host/compute/qemu/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <sstream>
#include <utility>

#include <winerror.h>

#include "host/compute/ComputeFiles.h"
#include "host/compute/qemu/QemuFaults.h"
#include "kernel/ReplacementFile.h"
#include "kernel/ServiceFailure.h"
#include "kernel/SessionEndSignals.h"

namespace platform::host {

namespace {

// The kernel ends a child with the thread that forked it (PR_SET_PDEATHSIG), not reliably with
// the whole process when it is killed. So each program runs under a guardian of its own: a
// fork of this process, single-threaded, that holds the read end of a pipe whose write end
// only this process keeps open. When this process ends in any way, the guardian reads the end
// of the pipe and kills the program; when the program ends, the guardian ends the same way.
struct Lifeline {
    int readEnd = -1;
    int writeEnd = -1;  // open, unused, for the life of the process
};

const Lifeline& TheLifeline() {
    static const Lifeline lifeline = [] {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) return Lifeline{};
        return Lifeline{ends[0], ends[1]};
    }();
    return lifeline;
}

[[noreturn]] void ChildFailed(int pipe, int error) {
    (void)!::write(pipe, &error, sizeof error);
    ::_exit(127);
}

// In the guardian, after fork: only calls that are safe in the child of a threaded process.
// Closes every descriptor from 3 on but those in `keep` (sorted).
void CloseAllBut(int* keep, int count) {
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j) std::swap(keep[j - 1], keep[j]);
    unsigned from = 3;
    for (int i = 0; i < count; ++i) {
        if (static_cast<unsigned>(keep[i]) > from) ::close_range(from, static_cast<unsigned>(keep[i]) - 1, 0);
        from = static_cast<unsigned>(keep[i]) + 1;
    }
    ::close_range(from, ~0U, 0);
}

[[noreturn]] void Guard(char* const* argv, int log, int report, int pidPipe, int lifeline) {
    // Nothing of this process stays open here but what the guardian needs: not the lifeline's
    // write end, not another start's pipes.
    int keep[] = {log, report, pidPipe, lifeline};
    CloseAllBut(keep, 4);
    // A group of its own: a terminal's interrupt and hang-up reach the program's group only, and
    // the program closes its machines itself (saving them) before the lifeline ends them.
    ::setpgid(0, 0);
    pid_t guardian = ::getpid();
    pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != guardian) ::_exit(127);
        int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) ChildFailed(report, errno);
        UnblockSignalsInChild();
        ::execv(argv[0], argv);
        ChildFailed(report, errno);
    }
    (void)!::write(pidPipe, &child, sizeof child);
    ::close(pidPipe);
    ::close(report);
    if (child < 0) ::_exit(127);
    int watch = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    pollfd entries[2] = {{lifeline, POLLIN, 0}, {watch, POLLIN, 0}};
    while (::poll(entries, watch >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
    }
    if (entries[0].revents) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        UnblockSignalsInChild();
        ::kill(guardian, WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

}  // namespace

HelperProcess::HelperProcess(std::string name, const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& logPath)
    : name_(std::move(name)), logPath_(logPath) {
    ThrowInjectedFault(name_ + ":start");
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const auto& lifeline = TheLifeline();
    if (lifeline.readEnd < 0) throw ServiceFailure(E_FAIL, "Cannot start " + name_ + ": no lifeline.");
    // A log is made new, as every file the host writes by name: nothing planted at it is written through.
    int log = CreateOwnerOnlyFile(logPath, O_WRONLY | O_APPEND);
    if (log < 0)
        throw ServiceFailure(E_FAIL,
                             "Cannot start " + name_ + ": its log '" + logPath + "': " + std::strerror(errno) + ".");
    int report[2], pidPipe[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(pidPipe, O_CLOEXEC) != 0) {
        ::close(log);
        throw ServiceFailure(E_FAIL, "Cannot start " + name_ + ": " + std::strerror(errno) + ".");
    }
    pid_t guardian = ::fork();
    if (guardian == 0) Guard(argv.data(), log, report[1], pidPipe[1], lifeline.readEnd);
    int forkError = errno;
    ::close(log);
    ::close(report[1]);
    ::close(pidPipe[1]);
    if (guardian < 0) {
        ::close(report[0]);
        ::close(pidPipe[0]);
        throw ServiceFailure(E_FAIL, "Cannot start " + name_ + ": " + std::strerror(forkError) + ".");
    }
    pid_ = guardian;
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    pid_t child = -1;
    bool gotChild = ::read(pidPipe[0], &child, sizeof child) == sizeof child && child > 0;
    ::close(pidPipe[0]);
    int error = 0;
    ssize_t got = ::read(report[0], &error, sizeof error);
    ::close(report[0]);
    if (gotChild) childPid_ = child;
    if (!gotChild || got == sizeof error || pidfd_ < 0) {
        if (childPid_ > 0) ::kill(childPid_, SIGKILL);
        Reap();
        if (pidfd_ >= 0) ::close(pidfd_);
        pidfd_ = -1;
        throw ServiceFailure(E_FAIL, "Cannot start " + name_ + " (" + program +
                                         "): " + std::strerror(got == sizeof error ? error : ECHILD) + ".");
    }
}

HelperProcess::~HelperProcess() {
    if (pid_ > 0 && !reaped_) {
        Kill();
        Reap();
    }
    if (pidfd_ >= 0) ::close(pidfd_);
}

void HelperProcess::Kill() {
    // The program first: its guardian then ends as it did.
    if (childPid_ > 0 && !reaped_) ::kill(childPid_, SIGKILL);
}

void HelperProcess::Reap() {
    if (reaped_ || pid_ <= 0) return;
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

bool HelperProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (reaped_) return true;
    pollfd entry{pidfd_, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return false;
    Reap();
    return true;
}

std::string HelperProcess::ExitDescription() {
    if (!WaitForExit(std::chrono::milliseconds(0))) return {};
    if (WIFEXITED(status_)) return "exited with status " + std::to_string(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) return "was killed by signal " + std::to_string(WTERMSIG(status_));
    return "ended";
}

bool HelperProcess::ExitedCleanly() {
    return WaitForExit(std::chrono::milliseconds(0)) && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

std::string HelperProcess::LogTail() const {
    std::string text;
    try {
        text = ReadWholeFile(logPath_, "Cannot read the helper's log");
    } catch (const ServiceFailure&) {
        return {};  // no log to quote: the death is named all the same
    }
    std::istringstream log(text);
    std::deque<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        if (line.empty()) continue;
        lines.push_back(line);
        if (lines.size() > 4) lines.pop_front();
    }
    std::string tail;
    for (const auto& line : lines) tail += (tail.empty() ? "" : " ") + line;
    return tail;
}

std::string HelperDescription(const std::string& name) {
    if (name == "qemu") return "QEMU";
    if (name == "swtpm") return "The TPM emulator (swtpm)";
    if (name == "qemu-storage-daemon") return "The disk server (qemu-storage-daemon)";
    return name;
}

std::string LogTailText(const std::string& tail) { return tail.empty() ? "" : "\nIts log ends: " + tail; }

}  // namespace platform::host
