#pragma once
// The built-in host's compute service as the rest of the platform and the tests see it: the
// machines it runs, their simulated guests, and what happens to them.
//
// Failures can be injected into every compute entry point (FaultInjection.h, by the function's
// name). For a request that completes through an operation (create, start, pause, resume,
// save, terminate, modify, properties), an injected failure with an error document makes the
// request's operation fail with that code and document; one without a document makes the
// call itself refuse the request with the code. An injected failure of
// HcsWaitForOperationResult is returned by the wait (with its document, or none) once the
// operation has completed. HcsCreateOperation sets the code as the last error and returns null.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Guest.h"

namespace platform::host {

enum class ComputeSystemState { Created, Running, Paused, Saved, Stopped };

// "Created", "Running", "Paused", "Saved", "Stopped": the texts of the properties document.
const char* ComputeSystemStateName(ComputeSystemState state);

struct ComputeSystemInfo {
    std::string Id;
    std::string RuntimeId;  // lower-case GUID text, fixed at creation
    std::string Owner;
    ComputeSystemState State = ComputeSystemState::Created;
    // The compute system document with every modification applied since.
    nlohmann::json Configuration;
    GuestScreenSize GuestScreen;
    std::string RestoredFrom;  // the saved state file it was created from, if any
    std::string ExitType;      // once stopped: "GracefulExit", "ForcedExit" or "UnexpectedExit"
    // What the engine that runs it tells of it (the QEMU engine: {"Name", "Accelerator",
    // "Sockets": {"VideoMonitor", "EnhancedModeVideo", "com0", "com1"}, "GuestScreen", "Gpu"});
    // empty on the simulated engine.
    nlohmann::json Engine;
};

// Machines of this process that still have a handle open or still run. By id (letter case
// ignored) the live machine wins over a stopped one of the same id.
std::optional<ComputeSystemInfo> FindComputeSystem(std::string_view id);
std::optional<ComputeSystemInfo> FindComputeSystemByRuntimeId(std::string_view runtimeId);
std::vector<ComputeSystemInfo> ComputeSystems();

// The guest of a running machine shuts itself down: the machine stops and its exit is
// notified. False when no running machine has the id.
bool ShutDownGuest(std::string_view id);
// What runs a running or paused machine dies, as a killed helper would: the machine stops
// with an unexpected exit whose message is `cause`. False when there is no such machine.
bool EndComputeSystemUnexpectedly(std::string_view id, const std::string& cause);
// The guest of a running or paused machine changes its screen size: at once (the simulated
// engine) or, on QEMU, through the SPICE agent the enhanced display's client asks. False when
// there is no such machine, the size is outside what its video device offers, or the engine
// cannot ask its guest.
bool SetGuestScreenSize(std::string_view id, GuestScreenSize size);

struct ComputeHostEvent {
    enum class Kind { StateChanged, GuestScreenChanged, ConfigurationChanged };
    Kind What = Kind::StateChanged;
    std::string Id;
    std::string RuntimeId;
    ComputeSystemState State = ComputeSystemState::Created;
    ComputeSystemState PreviousState = ComputeSystemState::Created;
    GuestScreenSize GuestScreen;
    std::string ExitType;  // with a change to Stopped
    // With a configuration change: the request, e.g. "Add VirtualMachine/Devices/ComPorts/1";
    // with a creation from a saved state: "restored from '<path>'".
    std::string Description;
};

// Ends the subscription when destroyed; once Reset (or the destructor) returns, the handler
// runs no more, unless it is the handler itself that ends its subscription.
class ComputeHostSubscription {
public:
    ComputeHostSubscription() = default;
    ~ComputeHostSubscription() { Reset(); }
    ComputeHostSubscription(ComputeHostSubscription&& other) noexcept : entry_(std::move(other.entry_)) {}
    ComputeHostSubscription& operator=(ComputeHostSubscription&& other) noexcept;
    void Reset();

    struct Entry;

private:
    friend ComputeHostSubscription SubscribeComputeHostEvents(std::function<void(const ComputeHostEvent&)>);
    explicit ComputeHostSubscription(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
};

// Handlers run on the thread that made the change (a service thread for requests, the caller's
// thread for ShutDownGuest and SetGuestScreenSize), after the change, outside the service's
// locks, in the order they subscribed. A handler that throws does not stop the others.
[[nodiscard]] ComputeHostSubscription SubscribeComputeHostEvents(std::function<void(const ComputeHostEvent&)> handler);

// KIVOTOS_HOST_TRACE=1: the host prints one line per event to standard error.
bool ComputeHostTraceEnabled();

}  // namespace platform::host
