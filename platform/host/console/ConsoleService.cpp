#include "host/console/ConsoleService.h"

#include <algorithm>
#include <cwctype>
#include <utility>

#include "host/compute/ComputeHostEvents.h"
#include "host/compute/ComputeText.h"
#include "kernel/SwallowedFailure.h"

namespace platform::host {

struct ConsoleSession::State {
    std::string runtimeId;
    std::string computeSystemId;
    ConsoleSessionKind kind = ConsoleSessionKind::Basic;
    ConsoleSessionHandler handler;

    mutable std::mutex mutex;
    bool ready = false;   // events count only once the connection is set up
    bool missed = false;  // something happened while it was being set up
    bool open = true;
    bool paused = false;
    GuestScreenSize screen;
    // What the registry last said of the machine's screen; kept once the machine has ended.
    GuestScreenStatus activity;  // a long request of the compute service (a save) under way
    GuestScreenStatus::Kind waiting = GuestScreenStatus::Kind::None;  // the guest has no picture yet

    // What the screen shows over the picture: a long request, else the pause, else the guest
    // that is still starting or restoring.
    GuestScreenStatus StatusLocked() const {
        if (activity.What != GuestScreenStatus::Kind::None) return activity;
        GuestScreenStatus status;
        status.What = paused ? GuestScreenStatus::Kind::Paused : waiting;
        return status;
    }

    // Takes what the registry holds of the machine's screen; true when the status changed.
    bool TakeLocked(const RegisteredGuestScreen& registered) {
        auto before = StatusLocked();
        activity = registered.Activity;
        waiting = registered.Waiting;
        return !(StatusLocked() == before);
    }

    // Held while the handler runs, so that Close can wait for a delivery in progress. Never
    // held while calling into the compute service, whose own delivery lock comes first.
    std::recursive_mutex delivery;
    std::recursive_mutex refreshing;  // taken before `delivery`, never with `mutex` held
    ComputeHostSubscription subscription;

    void Deliver(const ConsoleSessionEvent& event) {
        std::lock_guard running(delivery);
        {
            std::lock_guard lock(mutex);
            if (!open) return;
            if (event.What == ConsoleSessionEvent::Kind::Ended) open = false;
        }
        try {
            handler(event);
        } catch (...) {
            // The session's owner answers for its handler; the service goes on.
            platform::TraceSwallowed("the console session's handler");
        }
    }

    // Brings the session up to the machine's state and tells the owner what changed.
    void Follow(ComputeSystemState state, GuestScreenSize guestScreen) {
        ConsoleSessionEvent event;
        bool ended = false, pauseChanged = false, screenChanged = false;
        {
            std::lock_guard lock(mutex);
            if (!open) return;
            ended = state != ComputeSystemState::Running && state != ComputeSystemState::Paused;
            bool nowPaused = state == ComputeSystemState::Paused;
            pauseChanged = !ended && nowPaused != paused;
            paused = nowPaused;
            screenChanged = !ended && !(guestScreen == screen);
            screen = guestScreen;
        }
        if (ended) {
            event.What = ConsoleSessionEvent::Kind::Ended;
            event.Reason = ConsoleSessionEvent::EndReason::MachineStopped;
            Deliver(event);
            return;
        }
        if (pauseChanged) {
            event.What = state == ComputeSystemState::Paused ? ConsoleSessionEvent::Kind::Paused
                                                             : ConsoleSessionEvent::Kind::Resumed;
            Deliver(event);
        }
        if (screenChanged) {
            event.What = ConsoleSessionEvent::Kind::GuestScreenChanged;
            event.GuestScreen = guestScreen;
            Deliver(event);
        }
    }

    void OnComputeHostEvent(const ComputeHostEvent& event) {
        if (event.RuntimeId != runtimeId) return;
        if (event.What == ComputeHostEvent::Kind::ConfigurationChanged) return;
        {
            std::lock_guard lock(mutex);
            if (!ready) {
                missed = true;
                return;
            }
        }
        Follow(event.State, event.GuestScreen);
    }

    // Brings the status up to what the registry holds of the machine's screen.
    void Refresh() {
        // Held until the owner has heard, so that two changes reach it in the order they came.
        std::lock_guard inOrder(refreshing);
        auto registered = FindGuestScreen(runtimeId);
        if (!registered) return;
        ConsoleSessionEvent changed;
        changed.What = ConsoleSessionEvent::Kind::StatusChanged;
        {
            std::lock_guard lock(mutex);
            if (!open || !TakeLocked(*registered)) return;
            changed.Status = StatusLocked();
        }
        Deliver(changed);
    }
};

namespace {

struct OpenSessions {
    std::mutex mutex;
    std::vector<std::shared_ptr<ConsoleSession::State>> states;
};

OpenSessions& TheOpenSessions() {
    // Never destroyed: threads still running while the process exits use it.
    static OpenSessions& sessions = *new OpenSessions;
    return sessions;
}

void Forget(const std::shared_ptr<ConsoleSession::State>& state) {
    auto& sessions = TheOpenSessions();
    std::lock_guard lock(sessions.mutex);
    std::erase(sessions.states, state);
}

std::wstring FoldWide(std::wstring_view text) {
    std::wstring folded(text);
    for (auto& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return folded;
}

bool NamesThisComputer(std::wstring_view server) {
    std::wstring name = FoldWide(server);
    if (name.size() > 2 && name.front() == L'[' && name.back() == L']') name = name.substr(1, name.size() - 2);
    if (name == L"localhost" || name == L"::1" || name == L"0:0:0:0:0:0:0:1") return true;
    if (name.rfind(L"127.", 0) == 0) {
        // Any address of the loopback network, written as four decimal parts.
        int parts = 0, digits = 0, value = 0;
        for (wchar_t c : name) {
            if (c == L'.') {
                if (digits == 0) return false;
                ++parts;
                digits = value = 0;
            } else if (c >= L'0' && c <= L'9') {
                value = value * 10 + (c - L'0');
                if (++digits > 3 || value > 255) return false;
            } else {
                return false;
            }
        }
        return parts == 3 && digits > 0;
    }
    std::wstring computer = FoldWide(ConsoleComputerName());
    return !computer.empty() && name == computer;
}

std::string Trim(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// The device a session of this kind is shown through, and whether `user` may use it.
ConsoleRefusal CheckConsoleDevice(const nlohmann::json& configuration, ConsoleSessionKind kind,
                                  const std::string& user) {
    const char* name = kind == ConsoleSessionKind::Enhanced ? "EnhancedModeVideo" : "VideoMonitor";
    const nlohmann::json* devices = nullptr;
    if (configuration.is_object()) {
        auto machine = configuration.find("VirtualMachine");
        if (machine != configuration.end() && machine->is_object()) {
            auto found = machine->find("Devices");
            if (found != machine->end() && found->is_object()) devices = &*found;
        }
    }
    if (!devices) return ConsoleRefusal::NoConsoleDevice;
    auto device = devices->find(name);
    if (device == devices->end() || !device->is_object()) return ConsoleRefusal::NoConsoleDevice;
    auto options = device->find("ConnectionOptions");
    if (options == device->end() || !options->is_object()) return ConsoleRefusal::None;
    auto sids = options->find("AccessSids");
    // Without a list the device keeps the host's default access: the elevated user who runs it.
    if (sids == options->end() || !sids->is_array() || sids->empty()) return ConsoleRefusal::None;
    std::string folded = FoldCase(user);
    for (const auto& sid : *sids)
        if (sid.is_string() && FoldCase(sid.get<std::string>()) == folded) return ConsoleRefusal::None;
    return ConsoleRefusal::AccessDenied;
}

GuestScreenSize FitGuestScreen(GuestScreenSize size) {
    return {std::min(size.Width, MaximumGuestScreenWidth), std::min(size.Height, MaximumGuestScreenHeight)};
}

}  // namespace

std::optional<ConsoleRequest> ParseConsolePreconnection(std::string_view text) {
    ConsoleRequest request;
    auto separator = text.find(';');
    request.RuntimeId = Trim(text.substr(0, separator));
    if (request.RuntimeId.empty()) return std::nullopt;
    while (separator != std::string_view::npos) {
        text = text.substr(separator + 1);
        separator = text.find(';');
        std::string option = Trim(text.substr(0, separator));
        auto equals = option.find('=');
        if (equals == std::string::npos) continue;
        if (FoldCase(Trim(std::string_view(option).substr(0, equals))) != "enhancedmode") continue;
        std::string value = Trim(std::string_view(option).substr(equals + 1));
        if (value == "1")
            request.Kind = ConsoleSessionKind::Enhanced;
        else if (value == "0")
            request.Kind = ConsoleSessionKind::Basic;
        else
            return std::nullopt;
    }
    return request;
}

ConsoleReach ReachConsoleService(std::wstring_view server, std::uint32_t port) {
    if (!NamesThisComputer(server)) return ConsoleReach::UnknownServer;
    return port == ConsoleServicePort ? ConsoleReach::Reached : ConsoleReach::NothingListening;
}

const char* ConsoleRefusalText(ConsoleRefusal refusal) {
    switch (refusal) {
    case ConsoleRefusal::None: return "accepted";
    case ConsoleRefusal::MalformedRequest: return "the pre-connection text names no virtual machine";
    case ConsoleRefusal::UnknownMachine: return "no virtual machine has this runtime id";
    case ConsoleRefusal::MachineNotRunning: return "the virtual machine is not running";
    case ConsoleRefusal::NoConsoleDevice: return "the virtual machine has no video device for this session";
    case ConsoleRefusal::AccessDenied: return "the virtual machine's console does not admit this user";
    }
    return "refused";
}

ConsoleSession::ConsoleSession(std::shared_ptr<State> state) : state_(std::move(state)) {}

ConsoleSession::~ConsoleSession() { Close(); }

const std::string& ConsoleSession::RuntimeId() const noexcept { return state_->runtimeId; }
const std::string& ConsoleSession::ComputeSystemId() const noexcept { return state_->computeSystemId; }
ConsoleSessionKind ConsoleSession::Kind() const noexcept { return state_->kind; }

bool ConsoleSession::IsOpen() const {
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

bool ConsoleSession::IsPaused() const {
    std::lock_guard lock(state_->mutex);
    return state_->paused;
}

GuestScreenDescription ConsoleSession::Screen() const {
    GuestScreenDescription description;
    if (auto registered = FindGuestScreen(state_->runtimeId))
        description.Socket = state_->kind == ConsoleSessionKind::Enhanced ? registered->Sockets.Enhanced
                                                                          : registered->Sockets.Basic;
    std::lock_guard lock(state_->mutex);
    description.Status = state_->StatusLocked();
    return description;
}

void RefreshConsoleSessionsOf(std::string_view runtimeId) {
    std::string folded = FoldCase(runtimeId);
    std::vector<std::shared_ptr<ConsoleSession::State>> told;
    {
        auto& sessions = TheOpenSessions();
        std::lock_guard lock(sessions.mutex);
        for (const auto& state : sessions.states)
            if (state->runtimeId == folded) told.push_back(state);
    }
    for (const auto& state : told) state->Refresh();
}

GuestScreenSize ConsoleSession::GuestScreen() const {
    std::lock_guard lock(state_->mutex);
    return state_->screen;
}

bool ConsoleSession::SetDesktopSize(GuestScreenSize size) {
    if (state_->kind != ConsoleSessionKind::Enhanced || size.Width == 0 || size.Height == 0) return false;
    if (!IsOpen()) return false;
    // The compute system id may name a newer machine by now; only this session's machine counts.
    auto machine = FindComputeSystem(state_->computeSystemId);
    if (!machine || machine->RuntimeId != state_->runtimeId) return false;
    return platform::host::SetGuestScreenSize(state_->computeSystemId, FitGuestScreen(size));
}

void ConsoleSession::Close() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->open = false;
    }
    state_->subscription.Reset();
    {
        // A drop delivered on another thread finishes before Close returns.
        std::lock_guard running(state_->delivery);
    }
    Forget(state_);
}

ConsoleConnection OpenConsoleSession(std::string_view preconnection, GuestScreenSize desktop,
                                     ConsoleSessionHandler handler) {
    ConsoleConnection connection;
    auto request = ParseConsolePreconnection(preconnection);
    if (!request) {
        connection.Refusal = ConsoleRefusal::MalformedRequest;
        return connection;
    }
    auto state = std::make_shared<ConsoleSession::State>();
    state->runtimeId = FoldCase(request->RuntimeId);
    if (state->runtimeId.size() == 38 && state->runtimeId.front() == '{' && state->runtimeId.back() == '}')
        state->runtimeId = state->runtimeId.substr(1, 36);
    state->kind = request->Kind;
    state->handler = std::move(handler);
    // Subscribed before the machine is looked at, so that no change after the look is missed.
    std::weak_ptr<ConsoleSession::State> weak = state;
    state->subscription = SubscribeComputeHostEvents([weak](const ComputeHostEvent& event) {
        if (auto alive = weak.lock()) alive->OnComputeHostEvent(event);
    });

    auto refuse = [&](ConsoleRefusal refusal) {
        state->subscription.Reset();
        connection.Refusal = refusal;
        return std::move(connection);
    };
    auto machine = FindComputeSystemByRuntimeId(state->runtimeId);
    if (!machine) return refuse(ConsoleRefusal::UnknownMachine);
    if (machine->State != ComputeSystemState::Running && machine->State != ComputeSystemState::Paused)
        return refuse(ConsoleRefusal::MachineNotRunning);
    if (auto refusal = CheckConsoleDevice(machine->Configuration, state->kind, ConsoleUserSid());
        refusal != ConsoleRefusal::None)
        return refuse(refusal);

    state->computeSystemId = machine->Id;
    state->paused = machine->State == ComputeSystemState::Paused;
    state->screen = machine->GuestScreen;
    if (state->kind == ConsoleSessionKind::Enhanced && desktop.Width > 0 && desktop.Height > 0) {
        // The guest may take the size at once (the simulated one) or later through its agent
        // (QEMU's); the session starts from what the guest shows now.
        if (SetGuestScreenSize(machine->Id, FitGuestScreen(desktop)))
            if (auto now = FindComputeSystem(machine->Id)) state->screen = now->GuestScreen;
    }
    {
        auto& sessions = TheOpenSessions();
        std::lock_guard lock(sessions.mutex);
        sessions.states.push_back(state);
    }
    // Once listed, so that a change of the screen from now on reaches the session.
    if (std::lock_guard inOrder(state->refreshing); auto registered = FindGuestScreen(state->runtimeId)) {
        std::lock_guard lock(state->mutex);
        state->TakeLocked(*registered);
    }
    bool missed;
    {
        std::lock_guard lock(state->mutex);
        state->ready = true;
        missed = std::exchange(state->missed, false);
    }
    if (missed) {
        auto now = FindComputeSystemByRuntimeId(state->runtimeId);
        state->Follow(now ? now->State : ComputeSystemState::Stopped, now ? now->GuestScreen : state->screen);
    }
    TraceComputeHost(std::string("console service: ") +
                     (state->kind == ConsoleSessionKind::Enhanced ? "enhanced" : "basic") + " session of '" +
                     state->computeSystemId + "' opened");
    connection.Session.reset(new ConsoleSession(std::move(state)));
    return connection;
}

std::vector<ConsoleSessionInfo> ConsoleSessions() {
    std::vector<ConsoleSessionInfo> result;
    auto& sessions = TheOpenSessions();
    std::lock_guard lock(sessions.mutex);
    for (const auto& state : sessions.states) {
        std::lock_guard stateLock(state->mutex);
        if (state->open) result.push_back({state->runtimeId, state->computeSystemId, state->kind});
    }
    return result;
}

std::size_t DropConsoleSessions(std::string_view runtimeId) {
    std::string folded = FoldCase(runtimeId);
    std::vector<std::shared_ptr<ConsoleSession::State>> dropped;
    {
        auto& sessions = TheOpenSessions();
        std::lock_guard lock(sessions.mutex);
        for (const auto& state : sessions.states)
            if (folded.empty() || state->runtimeId == folded) dropped.push_back(state);
    }
    std::size_t count = 0;
    for (const auto& state : dropped) {
        {
            std::lock_guard lock(state->mutex);
            if (!state->open) continue;
        }
        ConsoleSessionEvent event;
        event.What = ConsoleSessionEvent::Kind::Ended;
        event.Reason = ConsoleSessionEvent::EndReason::Dropped;
        state->Deliver(event);
        ++count;
    }
    return count;
}

}  // namespace platform::host
