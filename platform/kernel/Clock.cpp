#include "kernel/Clock.h"

#include <thread>

#include <minwindef.h>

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

// Never destroyed: threads still running while the process exits keep reading the clock.
struct ClockState {
    std::mutex mutex;
    std::shared_ptr<Clock> current;
};

ClockState& State() {
    static auto* state = new ClockState;
    return *state;
}

std::shared_ptr<Clock> SystemClockInstance() {
    static auto* instance = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *instance;
}

}  // namespace

std::uint64_t ManualClock::Now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::Advance(std::uint64_t milliseconds) {
    std::lock_guard lock(mutex_);
    now_ += milliseconds;
}

Clock& CurrentClock() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.current) state.current = SystemClockInstance();
    // The clock a test installs outlives every wait that uses it.
    return *state.current;
}

std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    auto previous = state.current ? state.current : SystemClockInstance();
    state.current = clock ? std::move(clock) : SystemClockInstance();
    return previous;
}

std::uint64_t DeadlineAfter(std::uint32_t timeoutMilliseconds) {
    if (timeoutMilliseconds == INFINITE) return NoDeadline;
    return CurrentClock().Now() + timeoutMilliseconds;
}

}  // namespace platform
