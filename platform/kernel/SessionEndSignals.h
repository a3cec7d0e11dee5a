#pragma once
// The signals that end a session or interrupt a terminal (SIGTERM, SIGHUP, SIGINT), read by a
// thread of their own so that the program closes as it would when asked, instead of dying.
#include <chrono>
#include <functional>
#include <thread>

#include "kernel/UniqueFd.h"

namespace platform {

// Blocks the three in the calling thread, and so in every thread started after: call it first
// in main, before any thread exists, or one of them may still die of them.
void BlockSessionEndSignals() noexcept;

// In a child after fork, before exec: the program it runs gets the signals as any program does.
// Async-signal-safe.
void UnblockSignalsInChild() noexcept;

// While it lives, the three are read here. The first runs `close` on the watch's own thread; it
// says whether anything will close (false: there is nothing to close, and `end` runs with 0).
// A second signal, or `limit` after the first, runs `end` with 128 + the signal: a close that
// hangs must not hold up a logout. `end` does not return.
class SessionEndWatch {
public:
    SessionEndWatch(std::function<bool(int signal)> close, std::function<void(int status)> end,
                    std::chrono::milliseconds limit);
    ~SessionEndWatch();
    SessionEndWatch(const SessionEndWatch&) = delete;
    SessionEndWatch& operator=(const SessionEndWatch&) = delete;

private:
    void Watch();

    std::function<bool(int)> close_;
    std::function<void(int)> end_;
    std::chrono::milliseconds limit_;
    UniqueFd signals_;
    UniqueFd stop_;
    std::thread thread_;
};

}  // namespace platform
