#pragma once
// The host's virtual machine console service: the remote display connects to it on this
// computer, port 2179, and names the machine by its runtime id in the pre-connection text. A
// session shows the machine's basic console or an enhanced session, hears when the machine
// pauses, resumes or stops and when its guest changes its screen size, and ends with the
// machine. The service only lets in the users the machine's console device names.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/compute/ComputeHost.h"
#include "host/compute/Guest.h"
#include "host/console/GuestScreenRegistry.h"

namespace platform::host {

inline constexpr std::uint32_t ConsoleServicePort = 2179;

enum class ConsoleSessionKind { Basic, Enhanced };

// "<runtime id>" for the basic console, "<runtime id>;EnhancedMode=1" for an enhanced session.
// Options are "Name=Value" items after the id, separated by ';'; unknown ones are ignored.
// Nothing for a text without an id, or with an EnhancedMode other than 0 or 1.
struct ConsoleRequest {
    std::string RuntimeId;
    ConsoleSessionKind Kind = ConsoleSessionKind::Basic;
};
std::optional<ConsoleRequest> ParseConsolePreconnection(std::string_view text);

// Whether a connection to `server` on `port` reaches the console service. The service runs on
// this computer only: "localhost", the loopback addresses and the computer's own name.
enum class ConsoleReach { Reached, UnknownServer, NothingListening };
ConsoleReach ReachConsoleService(std::wstring_view server, std::uint32_t port);

// Why the service turned a connection away.
enum class ConsoleRefusal {
    None,
    MalformedRequest,   // the pre-connection text names no machine
    UnknownMachine,     // no machine of this host has the runtime id
    MachineNotRunning,  // created, saved or stopped
    NoConsoleDevice,    // the machine has no video device for this kind of session
    AccessDenied,       // the device's access list does not name the connecting user
};
const char* ConsoleRefusalText(ConsoleRefusal refusal);

// What a session's screen is, for the presenter that shows it: the socket that serves it (empty
// where the machine's engine has none) and the status to show over it.
struct GuestScreenDescription {
    std::string Socket;
    GuestScreenStatus Status;
    friend bool operator==(const GuestScreenDescription&, const GuestScreenDescription&) = default;
};

// The registry tells the service that the screen of the machine `runtimeId` changed: its
// sessions take the new status and tell their owners. From any thread, with any lock held but
// the service's own.
void RefreshConsoleSessionsOf(std::string_view runtimeId);

struct ConsoleSessionEvent {
    enum class Kind { Paused, Resumed, GuestScreenChanged, StatusChanged, Ended };
    enum class EndReason { MachineStopped, Dropped };
    Kind What = Kind::Paused;
    GuestScreenSize GuestScreen;                   // with GuestScreenChanged
    GuestScreenStatus Status;                      // with StatusChanged
    EndReason Reason = EndReason::MachineStopped;  // with Ended
};

// Runs on the thread that made the change (a service thread, or the caller of
// SetGuestScreenSize, ShutDownGuest or DropConsoleSessions); it must return quickly and must not
// wait for the thread that owns the session. Ended comes once and is the last event. A
// StatusChanged may come from inside a request of the compute service (a save) or from an
// engine's thread with the machine's lock held: its handler must not call the compute service.
using ConsoleSessionHandler = std::function<void(const ConsoleSessionEvent&)>;

struct ConsoleConnection;

class ConsoleSession {
public:
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    const std::string& RuntimeId() const noexcept;
    const std::string& ComputeSystemId() const noexcept;
    ConsoleSessionKind Kind() const noexcept;
    // False once the session has ended or was closed.
    bool IsOpen() const;
    bool IsPaused() const;
    GuestScreenSize GuestScreen() const;
    // The session's screen: its socket (the basic or the enhanced one, if any) and the status
    // of the machine behind it.
    GuestScreenDescription Screen() const;

    // An enhanced session sends the size it wants the guest's desktop to have; the guest takes it
    // (sizes beyond what its video device offers are cut to the largest one), at once or through
    // its agent, as the engine's guests do. False for a basic session, an ended one, a size with
    // a zero side, or a machine whose engine has no way to ask its guest.
    bool SetDesktopSize(GuestScreenSize size);

    // Leaves the service. Once it returns, the handler runs no more (unless it is the handler
    // itself that closes). Safe to repeat.
    void Close();

    struct State;

private:
    friend ConsoleConnection OpenConsoleSession(std::string_view, GuestScreenSize, ConsoleSessionHandler);
    explicit ConsoleSession(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

struct ConsoleConnection {
    std::unique_ptr<ConsoleSession> Session;  // empty when refused
    ConsoleRefusal Refusal = ConsoleRefusal::None;
};

// Connects to the console of the machine the pre-connection text names. An enhanced session
// sends `desktop` as the size of its desktop, which the guest then takes; a basic session
// shows the guest at the size the guest chose.
ConsoleConnection OpenConsoleSession(std::string_view preconnection, GuestScreenSize desktop,
                                     ConsoleSessionHandler handler);

// ---- What the host (and tests) see of the service ----
struct ConsoleSessionInfo {
    std::string RuntimeId;
    std::string ComputeSystemId;
    ConsoleSessionKind Kind = ConsoleSessionKind::Basic;
};
// The open sessions, oldest first.
std::vector<ConsoleSessionInfo> ConsoleSessions();
// The service drops the open sessions of the machine (every machine when `runtimeId` is
// empty), as when it restarts: each is told Ended with Dropped. Returns how many it dropped.
std::size_t DropConsoleSessions(std::string_view runtimeId = {});

// The security identifier of the connecting user as text, as the process token names it.
std::string ConsoleUserSid();
// The name of this computer, which reaches the service as "localhost" does.
std::wstring ConsoleComputerName();

}  // namespace platform::host
