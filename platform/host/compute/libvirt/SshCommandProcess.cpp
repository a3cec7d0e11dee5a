// Running one ssh client with its streams.
#include "host/compute/libvirt/SshCommandProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <winerror.h>

#include "host/compute/ComputeFiles.h"
#include "kernel/ReplacementFile.h"
#include "kernel/ServiceFailure.h"

extern char** environ;

namespace platform::host {

namespace {

[[noreturn]] void StartFailed(const std::string& program, int error) {
    throw ServiceFailure(E_FAIL, "Cannot start " + program + ": " + std::strerror(error) + ".");
}

// The actions, freed with the object.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

SshCommandProcess::SshCommandProcess(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::string& errorLog, SshCommandStreams streams)
    : errorLog_(errorLog) {
    UniqueFd errors(CreateOwnerOnlyFile(errorLog, O_WRONLY));
    if (!errors) StartFailed(program, errno);
    int outputEnds[2];
    if (::pipe2(outputEnds, O_CLOEXEC) != 0) StartFailed(program, errno);
    UniqueFd outputRead(outputEnds[0]), outputWrite(outputEnds[1]);
    UniqueFd inputOurs, inputTheirs;
    if (streams.writeInput) {
        // A socket rather than a pipe: a write after ssh has ended fails instead of raising SIGPIPE.
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) StartFailed(program, errno);
        inputOurs = UniqueFd(ends[0]);
        inputTheirs = UniqueFd(ends[1]);
    }
    SpawnActions spawn;
    if (inputTheirs)
        posix_spawn_file_actions_adddup2(&spawn.actions, inputTheirs.get(), 0);
    else if (streams.inputFile >= 0)
        posix_spawn_file_actions_adddup2(&spawn.actions, streams.inputFile, 0);
    else
        posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, outputWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&spawn.actions, errors.get(), 2);
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
    // The signals this process blocks for its own handling are not the child's to inherit.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = ::posix_spawn(&pid, program.c_str(), &spawn.actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) StartFailed(program, error);
    pid_ = pid;
    pidfd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    output_ = std::move(outputRead);
    input_ = std::move(inputOurs);
}

SshCommandProcess::~SshCommandProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
    }
    ::unlink(errorLog_.c_str());
}

bool SshCommandProcess::ReadOutputToEnd(std::string& output, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (output_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{output_.get(), POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            output_ = UniqueFd();
            break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

int SshCommandProcess::Wait(std::chrono::milliseconds timeout) {
    if (!reaped_) {
        pollfd entry{pidfd_.get(), POLLIN, 0};
        int ready = 1;
        // Without a pidfd (an old kernel) the wait is the plain one.
        while (pidfd_ && (ready = ::poll(&entry, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
        }
        if (ready <= 0) ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        if (ready <= 0) return -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string SshCommandProcess::Errors() const {
    std::string text;
    try {
        text = ReadWholeFile(errorLog_, "Cannot read what ssh reported");
    } catch (const ServiceFailure&) {
        return {};  // nothing to quote: the failure is named all the same
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // Many lines are joined as one, as every message of the engine is one paragraph.
    for (auto& c : text)
        if (c == '\n') c = ' ';
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

}  // namespace platform::host
