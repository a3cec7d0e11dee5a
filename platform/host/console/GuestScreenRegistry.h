#pragma once
// The one registry of the machines' screens. The engine that runs a machine registers where its
// screen is served and whether its guest shows its own picture yet, for as long as the machine
// runs; the compute service adds what a long request (a save, a restore) is doing; the console
// service reads it for the very machine a session names: by runtime id, so never a newer machine
// of the same compute system id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

// Where a machine's screen is served on this computer: the local sockets of its video devices,
// VNC on the basic one and SPICE on the enhanced one. Empty where the machine's engine has no
// such device to show (the simulated engine): then the display shows the guest's size only.
struct GuestScreenSockets {
    std::string Basic;
    std::string Enhanced;
    friend bool operator==(const GuestScreenSockets&, const GuestScreenSockets&) = default;
};

// What the machine behind a screen is doing while the person waits: starting (its guest has not
// set up its display yet), restoring, saving (with the bytes done of all there are, where the
// engine tells them; 0 of 0 where it does not) or paused.
struct GuestScreenStatus {
    enum class Kind { None, Starting, Restoring, Saving, Paused };
    Kind What = Kind::None;
    std::uint64_t Done = 0, Total = 0;
    friend bool operator==(const GuestScreenStatus&, const GuestScreenStatus&) = default;
};

// What the registry holds of one machine's screen.
struct RegisteredGuestScreen {
    std::string ComputeSystemId;
    GuestScreenSockets Sockets;
    // A long request of the compute service under way (a save, a restore's load), else None.
    GuestScreenStatus Activity;
    // Starting or Restoring until the guest shows a picture of its own, then None.
    GuestScreenStatus::Kind Waiting = GuestScreenStatus::Kind::None;
};

// An engine's registration of one machine's screen; it goes when this is destroyed or Reset.
// The calls change the registry at once and tell the machine's console sessions.
class GuestScreenRegistration {
public:
    GuestScreenRegistration() = default;
    ~GuestScreenRegistration() { Reset(); }
    GuestScreenRegistration(GuestScreenRegistration&& other) noexcept;
    GuestScreenRegistration& operator=(GuestScreenRegistration&& other) noexcept;
    GuestScreenRegistration(const GuestScreenRegistration&) = delete;
    GuestScreenRegistration& operator=(const GuestScreenRegistration&) = delete;

    explicit operator bool() const noexcept { return serial_ != 0; }
    void SetSockets(GuestScreenSockets sockets);
    // The guest shows a picture of its own now: the screen no longer waits for it.
    void GuestPictureShown();
    void Reset() noexcept;

private:
    friend GuestScreenRegistration RegisterGuestScreen(std::string_view, std::string_view, GuestScreenSockets,
                                                       GuestScreenStatus::Kind, bool);
    std::string runtimeId_;
    std::uint64_t serial_ = 0;  // which registration of the runtime id this is
};

// Registers the screen of the machine `runtimeId` (of the compute system `computeSystemId`),
// replacing what was registered for it before. `waiting` is Starting or Restoring while its
// guest has no picture of its own yet, else None. A `borrowed` screen is not the engine's own
// (the simulated engine's machines borrow the one served by hand): SetGuestScreenSockets puts
// another in its place.
[[nodiscard]] GuestScreenRegistration RegisterGuestScreen(std::string_view runtimeId, std::string_view computeSystemId,
                                                          GuestScreenSockets sockets, GuestScreenStatus::Kind waiting,
                                                          bool borrowed);

// The screen served by hand for machines whose engine serves none (a test guest, a benchmark's
// server): KIVOTOS_HOST_GUEST_SCREEN names its basic socket (VNC), KIVOTOS_HOST_GUEST_ENHANCED_SCREEN
// its enhanced one (SPICE). Read at each call.
GuestScreenSockets HandServedGuestScreen();

// By hand (tests): the borrowed screen of the machines of `computeSystemId`, the running ones
// and those registered later; set empty, they have their own borrowed one again.
void SetGuestScreenSockets(std::string_view computeSystemId, GuestScreenSockets sockets);

// Set by the compute service while a request runs long (a save, a restore); None ends it. From
// any thread, with any lock of the service held: the sessions of the machine hear it at once.
// Nothing for a machine that has no screen registered.
void SetGuestScreenActivity(std::string_view runtimeId, GuestScreenStatus status);

// The screen of the machine with this runtime id (letter case ignored), while it is registered.
std::optional<RegisteredGuestScreen> FindGuestScreen(std::string_view runtimeId);

}  // namespace platform::host
