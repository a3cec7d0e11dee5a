#pragma once
// Delivers a compute system's notifications to the callback its owner registered, in order,
// on a service thread of its own.
#include <memory>
#include <string>
#include <thread>

#include <computecore.h>

namespace platform::host {

class ComputeEventDispatcher {
public:
    ComputeEventDispatcher(HCS_EVENT_CALLBACK callback, const void* context);
    ~ComputeEventDispatcher();
    ComputeEventDispatcher(const ComputeEventDispatcher&) = delete;
    ComputeEventDispatcher& operator=(const ComputeEventDispatcher&) = delete;

    void Post(HCS_EVENT_TYPE type, std::wstring data, HCS_OPERATION operation = nullptr);
    // Drops what is not delivered yet. Once it returns, the callback runs no more, unless
    // Stop is called from inside the callback (which then finishes on its own).
    void Stop();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace platform::host
