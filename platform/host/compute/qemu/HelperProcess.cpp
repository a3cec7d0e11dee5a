#include "host/compute/qemu/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <winerror.h>

#include "host/compute/ComputeFailure.h"
#include "host/compute/qemu/QemuFaults.h"

namespace platform::host {

namespace {

// The kernel ends a child with its parent *thread* (PR_SET_PDEATHSIG), and requests run on
// threads that end: every child is therefore forked by one thread that lives as long as the
// process.
class Spawner {
public:
    static Spawner& Instance() {
        static Spawner* spawner = new Spawner;  // never destroyed: the thread outlives main
        return *spawner;
    }
    int Run(std::function<int()> fork) {
        std::packaged_task<int()> task(std::move(fork));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        return result.get();
    }

private:
    Spawner() {
        std::thread([this] {
            for (;;) {
                std::packaged_task<int()> task;
                {
                    std::unique_lock lock(mutex_);
                    wake_.wait(lock, [&] { return !tasks_.empty(); });
                    task = std::move(tasks_.front());
                    tasks_.pop_front();
                }
                task();
            }
        }).detach();
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<int()>> tasks_;
};

[[noreturn]] void ChildFailed(int pipe, int error) {
    (void)!::write(pipe, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

HelperProcess::HelperProcess(std::string name, const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& logPath, const std::vector<int>& keep)
    : name_(std::move(name)), logPath_(logPath) {
    ThrowInjectedFault(name_ + ":start");
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0)
        throw ComputeFailure(E_FAIL, "Cannot start " + name_ + ": its log '" + logPath + "': " + std::strerror(errno) + ".");
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(log);
        throw ComputeFailure(E_FAIL, "Cannot start " + name_ + ": " + std::strerror(errno) + ".");
    }
    pid_t parent = ::getpid();
    int pid = Spawner::Instance().Run([&]() -> int {
        pid_t child = ::fork();
        if (child != 0) return child < 0 ? -errno : child;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) ChildFailed(report[1], errno);
        for (int descriptor : keep) {
            int flags = ::fcntl(descriptor, F_GETFD);
            if (flags < 0 || ::fcntl(descriptor, F_SETFD, flags & ~FD_CLOEXEC) < 0) ChildFailed(report[1], errno);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        ChildFailed(report[1], errno);
    });
    ::close(log);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        throw ComputeFailure(E_FAIL, "Cannot start " + name_ + ": " + std::strerror(-pid) + ".");
    }
    pid_ = pid;
    int error = 0;
    ssize_t got = ::read(report[0], &error, sizeof error);
    ::close(report[0]);
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (got == sizeof error || pidfd_ < 0) {
        Reap();
        if (pidfd_ >= 0) ::close(pidfd_);
        pidfd_ = -1;
        throw ComputeFailure(E_FAIL, "Cannot start " + name_ + " (" + program + "): " +
                                         std::strerror(got == sizeof error ? error : errno) + ".");
    }
}

HelperProcess::~HelperProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        Reap();
    }
    if (pidfd_ >= 0) ::close(pidfd_);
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

std::string HelperProcess::LogTail() const {
    std::ifstream log(logPath_);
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

}  // namespace platform::host
