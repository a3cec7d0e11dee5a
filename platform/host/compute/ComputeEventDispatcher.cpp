/*
 * Hands queued notifications one by one to a callback on a single dedicated thread. Post appends
 * under the mutex and wakes the thread, which takes the oldest entry. Stop sets a flag that ends
 * the loop and makes later posts do nothing.
 */
#include "host/compute/ComputeEventDispatcher.h"
#include "kernel/SwallowedFailure.h"
#include "kernel/ThreadStart.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform::host {

// Shared by the dispatcher and the thread's lambda, so a detached thread still has its mutex and
// queue after the dispatcher is gone.
struct ComputeEventDispatcher::State {
    struct Notification {
        HCS_EVENT_TYPE type;
        std::wstring data;
        HCS_OPERATION operation;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Notification> queue;
    bool stopped = false;
    HCS_EVENT_CALLBACK callback;
    void* context;
};

ComputeEventDispatcher::ComputeEventDispatcher(HCS_EVENT_CALLBACK callback, const void* context)
    : state_(std::make_shared<State>()) {
    state_->callback = callback;
    state_->context = const_cast<void*>(context);
    thread_ = StartThread("hcs-events", [state = state_] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] { return state->stopped || !state->queue.empty(); });
            if (state->stopped) return;
            auto notification = std::move(state->queue.front());
            state->queue.pop_front();
            // Released during the callback, so the callback may itself call Post or Stop without
            // deadlock.
            lock.unlock();
            HCS_EVENT event{notification.type, notification.data.c_str(), notification.operation};
            try {
                state->callback(&event, state->context);
            } catch (...) {
                // The callback belongs to the caller; nothing of it may reach the service.
                platform::TraceSwallowed("the caller's event callback");
            }
            lock.lock();
        }
    });
}

ComputeEventDispatcher::~ComputeEventDispatcher() { Stop(); }

void ComputeEventDispatcher::Post(HCS_EVENT_TYPE type, std::wstring data, HCS_OPERATION operation) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->queue.push_back({type, std::move(data), operation});
    }
    state_->wake.notify_one();
}

void ComputeEventDispatcher::Stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        state_->queue.clear();
    }
    state_->wake.notify_one();
    if (!thread_.joinable()) return;
    // Stop called from the callback runs on this very thread, which cannot join itself; detached,
    // it sees the flag and leaves the loop after the callback returns.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

}  // namespace platform::host
