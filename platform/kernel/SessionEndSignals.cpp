// The end-of-session signals: blocked everywhere, read from a signalfd by one watching thread.
#include "kernel/SessionEndSignals.h"
#include "kernel/ThreadStart.h"

#include <linuxentry.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

namespace platform {

namespace {

// The mask and the signalfd share this set: a signal read but not blocked would still take its
// default action, and one blocked but not read would stay pending unseen.
sigset_t SessionEndSet() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    return set;
}

// Written with one call: the watch's thread may be the last to write before the process ends.
void Say(const std::string& line) {
    std::string text = "kivotos: " + line + "\n";
    (void)!::write(2, text.data(), text.size());
}

}  // namespace

void BlockSessionEndSignals() noexcept {
    sigset_t set = SessionEndSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The signal mask survives exec, so without this the new program would start with the three
// blocked. The mask is emptied entirely, not only of those three.
void UnblockSignalsInChild() noexcept {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

SessionEndWatch::SessionEndWatch(std::function<bool(int)> close, std::function<void(int)> end,
                                 std::chrono::milliseconds limit)
    : close_(std::move(close)), end_(std::move(end)), limit_(limit) {
    sigset_t set = SessionEndSet();
    signals_ = UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signals_ || !stop_) throw std::system_error(errno, std::generic_category(), "Cannot watch for signals");
    // Started last, since Watch uses the callbacks, the limit and both descriptors.
    thread_ = StartThread("session-end", [this] { Watch(); });
}

// The write makes stop_ readable, which wakes the poll in Watch. The join also waits for a close_
// still running, so the watch must not be destroyed from its own thread.
SessionEndWatch::~SessionEndWatch() {
    std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    thread_.join();
}

void SessionEndWatch::Watch() {
    ::pthread_setname_np(::pthread_self(), "session-end");
    int first = 0;
    auto deadline = std::chrono::steady_clock::time_point::max();
    for (;;) {
        int timeout = -1;
        if (first) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            // Never negative, since poll would then wait without end: 5 ms past the deadline gives
            // 0, which returns at once.
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd entries[2] = {{signals_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        int ready = ::poll(entries, 2, timeout);
        // The timeout is worked out again from the fixed deadline, so interruptions do not extend
        // the limit.
        if (ready < 0 && errno == EINTR) continue;
        if (entries[1].revents) return;
        if (ready == 0 && first) {
            Say("the close after signal " + std::to_string(first) + " did not end within " +
                std::to_string(limit_.count() / 1000) + " s; ending now");
            // For SIGTERM, which is 15, the status is 143.
            end_(128 + first);
            return;
        }
        signalfd_siginfo info{};
        if (::read(signals_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        int signal = static_cast<int>(info.ssi_signo);
        if (first) {
            Say("signal " + std::to_string(signal) + " during the close; ending now");
            end_(128 + signal);
            return;
        }
        first = signal;
        // Set before close_ runs, so the time it takes counts towards the limit. It has to return
        // promptly, as this same thread looks for the second signal and the deadline.
        deadline = std::chrono::steady_clock::now() + limit_;
        if (!close_(signal)) {
            end_(0);
            return;
        }
    }
}

}  // namespace platform
