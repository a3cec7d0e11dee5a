#pragma once
// The one clock behind GetTickCount64, Sleep, timers, waits and service polling. Tests put a
// manual clock in its place, so that long waits take no real time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; never goes backwards.
    virtual std::uint64_t Now() = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
    // True when time only moves when told to (waiters then poll instead of sleeping).
    virtual bool IsManual() const { return false; }
};

// Time advances only through Sleep and Advance; Sleep returns at once.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::uint64_t start = 1000) : now_(start) {}
    std::uint64_t Now() override;
    void Sleep(std::uint32_t milliseconds) override { Advance(milliseconds); }
    bool IsManual() const override { return true; }
    void Advance(std::uint64_t milliseconds);

private:
    std::mutex mutex_;
    std::uint64_t now_;
};

Clock& CurrentClock();
// Replaces the clock of the process; null restores the system clock. Returns the previous one.
std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock);

constexpr std::uint64_t NoDeadline = std::numeric_limits<std::uint64_t>::max();

// Deadline in clock milliseconds for a Win32 timeout (INFINITE gives NoDeadline).
std::uint64_t DeadlineAfter(std::uint32_t timeoutMilliseconds);

// Waits with `lock` held on `condition` until `ready()` or the deadline of the clock passes.
// Returns the last value of ready().
template <class Ready>
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, std::uint64_t deadline,
               Ready ready) {
    using namespace std::chrono_literals;
    for (;;) {
        if (ready()) return true;
        Clock& clock = CurrentClock();
        std::uint64_t now = clock.Now();
        if (deadline != NoDeadline && now >= deadline) return ready();
        if (clock.IsManual() || deadline == NoDeadline) {
            // A manual clock moves without notifying; poll it.
            condition.wait_for(lock, clock.IsManual() ? 1ms : 50ms);
        } else {
            condition.wait_for(lock, std::chrono::milliseconds(deadline - now));
        }
    }
}

}  // namespace platform
