/*
 * Keeps a process-wide list of handlers for host events and tells them what happens to compute
 * systems. Raising an event writes it to the trace, copies the list under the list's mutex, and
 * then calls the handlers one after another on the raising thread. Subscribing adds a shared entry
 * and returns the object whose Reset takes it out again. The list's mutex is free while handlers
 * run, so a handler may itself subscribe, unsubscribe or raise an event.
 */
#include "host/compute/ComputeHostEvents.h"
#include "kernel/SwallowedFailure.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::host {

// Shared by the list, the subscription object and the snapshots of deliveries in progress, so it
// lives on after its removal until the last of them lets go.
struct ComputeHostSubscription::Entry {
    std::recursive_mutex delivery;  // held while the handler runs
    // Read and written under `delivery`; a snapshot taken before the removal finds it false and
    // skips the handler.
    bool active = true;
    std::function<void(const ComputeHostEvent&)> handler;
};

namespace {

struct Subscribers {
    std::mutex mutex;
    std::vector<std::shared_ptr<ComputeHostSubscription::Entry>> entries;
};

Subscribers& TheSubscribers() {
    // Never destroyed: threads still running while the process exits use it.
    static Subscribers& subscribers = *new Subscribers;
    return subscribers;
}

std::string Describe(const ComputeHostEvent& event) {
    std::string line = "compute system '" + event.Id + "'";
    switch (event.What) {
    case ComputeHostEvent::Kind::StateChanged:
        // A creation has no earlier state worth an arrow, so it prints the runtime id and the
        // optional description instead.
        if (event.State == ComputeSystemState::Created) {
            line += ": created, runtime id " + event.RuntimeId;
            if (!event.Description.empty()) line += ", " + event.Description;
            break;
        }
        line += std::string(": ") + ComputeSystemStateName(event.PreviousState) + " -> " +
                ComputeSystemStateName(event.State);
        if (!event.ExitType.empty()) line += " (" + event.ExitType + ")";
        break;
    case ComputeHostEvent::Kind::GuestScreenChanged:
        line += ": guest screen " + std::to_string(event.GuestScreen.Width) + "x" +
                std::to_string(event.GuestScreen.Height);
        break;
    case ComputeHostEvent::Kind::ConfigurationChanged: line += ": " + event.Description; break;
    }
    return line;
}

}  // namespace

const char* ComputeSystemStateName(ComputeSystemState state) {
    switch (state) {
    case ComputeSystemState::Created: return "Created";
    case ComputeSystemState::Running: return "Running";
    case ComputeSystemState::Paused: return "Paused";
    case ComputeSystemState::Saved: return "Saved";
    case ComputeSystemState::Stopped: return "Stopped";
    }
    return "Unknown";
}

bool ComputeHostTraceEnabled() {
    const char* value = std::getenv("KIVOTOS_HOST_TRACE");
    // Exactly "1" turns the trace on; unset, "0" or "true" leave it off. The environment is read
    // again on each call.
    return value && std::strcmp(value, "1") == 0;
}

void TraceComputeHost(const std::string& line) {
    if (ComputeHostTraceEnabled()) std::fprintf(stderr, "[host] %s\n", line.c_str());
}

void RaiseComputeHostEvent(const ComputeHostEvent& event) {
    TraceComputeHost(Describe(event));
    std::vector<std::shared_ptr<ComputeHostSubscription::Entry>> snapshot;
    {
        auto& subscribers = TheSubscribers();
        std::lock_guard lock(subscribers.mutex);
        // A handler subscribed after this copy does not get the event.
        snapshot = subscribers.entries;
    }
    for (const auto& entry : snapshot) {
        std::lock_guard delivery(entry->delivery);
        if (!entry->active) continue;
        try {
            entry->handler(event);
        } catch (...) {
            // A subscriber's failure is its own; the others and the service go on.
            platform::TraceSwallowed("a subscriber's handling of a host event");
        }
    }
}

ComputeHostSubscription SubscribeComputeHostEvents(std::function<void(const ComputeHostEvent&)> handler) {
    auto entry = std::make_shared<ComputeHostSubscription::Entry>();
    entry->handler = std::move(handler);
    auto& subscribers = TheSubscribers();
    std::lock_guard lock(subscribers.mutex);
    subscribers.entries.push_back(entry);
    return ComputeHostSubscription(entry);
}

ComputeHostSubscription& ComputeHostSubscription::operator=(ComputeHostSubscription&& other) noexcept {
    if (this != &other) {
        // The old handler is out of use before the new entry takes its place.
        Reset();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void ComputeHostSubscription::Reset() {
    if (!entry_) return;
    {
        auto& subscribers = TheSubscribers();
        std::lock_guard lock(subscribers.mutex);
        std::erase(subscribers.entries, entry_);
    }
    {
        // Waits for a delivery in progress on another thread; re-entrant for the handler itself.
        std::lock_guard delivery(entry_->delivery);
        // Set under the delivery mutex, so once Reset returns no other thread is in the handler or
        // will enter it.
        entry_->active = false;
    }
    entry_.reset();
}

}  // namespace platform::host
