/*
 * Supplies the program's time from one replaceable clock, so that waits can run on real time or on
 * time moved by hand. Callers take the clock through CurrentClock, and the system clock stands in
 * whenever none is set.
 */
#include "platform/Clock.h"

#include <thread>

#include "platform/wintypes.h"

namespace platform {

namespace {

class SystemClock : public Clock {
public:
    std::uint64_t Now() override {
        using namespace std::chrono;
        // Windows' tick count starts well above zero; so does ours, so that 0 never means "now".
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) +
               1000;
    }
    void Sleep(std::uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

std::mutex clockMutex;
std::shared_ptr<Clock> currentClock;

std::shared_ptr<Clock> SystemClockInstance() {
    // One shared instance, so a caller that puts back the clock SetClock returned restores the
    // very same object.
    static auto instance = std::make_shared<SystemClock>();
    return instance;
}

}  // namespace

std::uint64_t ManualClock::Now() {
    std::lock_guard lock(mutex_);
    return now_;
}

// Moves time forward only, under the same mutex as Now, so a reader on another thread sees the
// value before or after the step.
void ManualClock::Advance(std::uint64_t milliseconds) {
    std::lock_guard lock(mutex_);
    now_ += milliseconds;
}

Clock& CurrentClock() {
    std::lock_guard lock(clockMutex);
    if (!currentClock) currentClock = SystemClockInstance();
    // The clock a test installs outlives every wait that uses it.
    return *currentClock;
}

std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(clockMutex);
    auto previous = currentClock ? currentClock : SystemClockInstance();
    currentClock = clock ? std::move(clock) : SystemClockInstance();
    return previous;
}

std::uint64_t DeadlineAfter(std::uint32_t timeoutMilliseconds) {
    // Tested first, because INFINITE is the largest 32-bit number and would otherwise be added as
    // about 49.7 days. A timeout of 250 at time 5000 gives 5250.
    if (timeoutMilliseconds == INFINITE) return NoDeadline;
    return CurrentClock().Now() + timeoutMilliseconds;
}

}  // namespace platform
