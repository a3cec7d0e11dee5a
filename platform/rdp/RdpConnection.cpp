// The control's session: connecting through the console service, what the session tells,
// ending it, and the notifications that carry all of it to the subscribers.
#include <algorithm>
#include <new>
#include <utility>

#include "kernel/UtfText.h"
#include "rdp/DisconnectReasons.h"
#include "rdp/EventConnectionPoint.h"
#include "rdp/RdpControl.h"
#include "rdp/ScreenSource.h"
#include "rdp/SessionDrives.h"
#include "rdp/UnavailableRedirections.h"

namespace platform::rdp {

namespace {

// Takes a control through connecting, running and ending a session, and tells its subscribers of
// the steps. Connect only records the attempt and posts the work; Attempt then reaches the console
// service, opens the session and has its events posted back to OnSessionEvent. Each Connect takes
// a new generation number, and posted work carries the number it was made under, so leftovers of
// an earlier session do nothing when they run. Every way of ending closes the console session
// before it changes the state. The window learns of changes through PublishScreen, the subscribers
// through Raise and RaiseConfirmClose.
constexpr GUID NullIid{};

// The same range UpdateSessionDisplaySettings accepts: 150 becomes 200 and 10000 becomes 8192.
std::int32_t ClampSide(std::int32_t side) { return std::clamp(side, 200, 8192); }

}  // namespace

// Both tests are needed: ending a session leaves the number as it is, so only the state shows that
// it is over. Disconnecting does not count as current, which drops events that arrive while the
// session ends.
bool RdpControl::Current(std::uint64_t generation) const noexcept {
    return generation == generation_ && (state_ == ConnectionState::Connecting || state_ == ConnectionState::Connected);
}

// S_OK means only that the attempt has begun. Whether it succeeds is told later, by OnConnected or
// OnDisconnected.
HRESULT RdpControl::Connect() noexcept {
    if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
    if (state_ != ConnectionState::Disconnected) return E_FAIL;
    // A control that is not placed in a host window has nowhere to show the session.
    if (!window_) return E_FAIL;
    try {
        ConnectionAttempt attempt;
        attempt.Server = core_->Settings.Text(L"Server");
        attempt.Port = core_->Settings.Long(L"RDPPort");
        attempt.Preconnection = core_->Settings.Text(L"PCB");
        core_->Attempts.push_back(std::move(attempt));
        // Kept as an index, which still names the same attempt after more are appended.
        attempt_ = core_->Attempts.size() - 1;
        std::uint64_t generation = ++generation_;
        state_ = ConnectionState::Connecting;
        loggedOn_ = loginPending_ = paused_ = false;
        remoteWidth_ = remoteHeight_ = 0;
        // A sink that disconnects while handling OnConnecting changes the state, and the attempt
        // posted next then finds itself no longer current.
        mailbox_->Post([generation](RdpControl& control) {
            if (control.Current(generation)) control.Raise(MsTscAxEventId::OnConnecting);
        });
        mailbox_->Post([generation](RdpControl& control) { control.Attempt(generation); });
    } catch (const std::bad_alloc&) {
        // Anything posted before memory ran out finds this state and does nothing.
        state_ = ConnectionState::Disconnected;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

host::GuestScreenSize RdpControl::EnhancedDesktop() const {
    // Without a size of its own the session takes the control's.
    auto side = [](std::int32_t wanted, std::int32_t window, std::uint32_t fallback) {
        // Each side is settled on its own, and only the window's is clamped: DesktopWidth 1600 and
        // DesktopHeight 0 in a window 900 high give 1600 by 900. A window without a size yet falls
        // back to 1024 by 768.
        if (wanted > 0) return static_cast<std::uint32_t>(wanted);
        if (window > 0) return static_cast<std::uint32_t>(ClampSide(window));
        return fallback;
    };
    return {side(core_->Settings.Long(L"DesktopWidth"), width_, 1024),
            side(core_->Settings.Long(L"DesktopHeight"), height_, 768)};
}

// May run twice for one attempt: a refused session records its refusal here, then EndSessionNow
// calls again. The first nonzero reason stays, and a call without a refusal leaves the earlier
// text alone.
void RdpControl::FinishAttempt(std::int32_t reason, const char* refusal) {
    if (!attempt_) return;
    auto& attempt = core_->Attempts[*attempt_];
    if (attempt.DisconnectReason == 0) attempt.DisconnectReason = reason;
    if (refusal) attempt.Refusal = refusal;
}

void RdpControl::Attempt(std::uint64_t generation) {
    // This runs from the mailbox, so the control may have been disconnected, or connected anew,
    // since it was posted.
    if (!Current(generation) || state_ != ConnectionState::Connecting) return;
    const auto& settings = core_->Settings;
    auto reach = host::ReachConsoleService(settings.Text(L"Server"),
                                           static_cast<std::uint32_t>(settings.Long(L"RDPPort")));
    if (reach != host::ConsoleReach::Reached) {
        std::int32_t reason = reach == host::ConsoleReach::UnknownServer ? DisconnectReason::NameLookupFailed
                                                                         : DisconnectReason::ConnectFailed;
        EndSessionNow(reason);
        return;
    }
    std::string preconnection = WideToUtf8(settings.Text(L"PCB"));
    // Only a request that parses as enhanced needs a desktop size. For any other text the size
    // stays at its default, and OpenConsoleSession still receives the text.
    auto request = host::ParseConsolePreconnection(preconnection);
    bool enhanced = request && request->Kind == host::ConsoleSessionKind::Enhanced;
    host::GuestScreenSize desktop = enhanced ? EnhancedDesktop() : host::GuestScreenSize{};
    // The callback holds the mailbox and window, not this, so it reaches the control only through
    // posted work, where the generation is checked.
    std::shared_ptr<ControlMailbox> mailbox = mailbox_;
    HWND window = window_;
    auto connection = host::OpenConsoleSession(preconnection, desktop,
                                               [mailbox, generation, window](const host::ConsoleSessionEvent& event) {
                                                   // The thread that waits for a save may be this control's own: the
                                                   // screen hears of it at once, from here.
                                                   if (event.What == host::ConsoleSessionEvent::Kind::StatusChanged) {
                                                       // Changes one field of the source already published
                                                       // for the window; when there is none, there is
                                                       // nothing to update.
                                                       if (auto source = ScreenSourceOf(window)) {
                                                           source->Activity = event.Status;
                                                           PublishScreenSource(window, *source);
                                                       }
                                                       return;
                                                   }
                                                   mailbox->Post([generation, event](RdpControl& control) {
                                                       control.OnSessionEvent(generation, event);
                                                   });
                                               });
    if (!connection.Session) {
        // Recorded before the session is ended, because EndSessionNow passes on a reason but no
        // refusal text.
        FinishAttempt(DisconnectReason::SocketClosed, host::ConsoleRefusalText(connection.Refusal));
        EndSessionNow(DisconnectReason::SocketClosed);
        return;
    }
    session_ = std::move(connection.Session);
    state_ = ConnectionState::Connected;
    // Events tell only of changes, so a guest that is already paused has to be asked about here;
    // the logon below depends on it.
    paused_ = session_->IsPaused();
    auto& attempt = core_->Attempts[*attempt_];
    attempt.Connected = true;
    attempt.Enhanced = enhanced;
    if (enhanced) {
        attempt.DesktopWidth = static_cast<std::int32_t>(desktop.Width);
        attempt.DesktopHeight = static_cast<std::int32_t>(desktop.Height);
        // The attempt keeps the size asked for, the remote size what the session reports. A later
        // GuestScreenChanged with that same size then raises nothing.
        auto taken = session_->GuestScreen();
        remoteWidth_ = static_cast<std::int32_t>(taken.Width);
        remoteHeight_ = static_cast<std::int32_t>(taken.Height);
    }
    if (enhanced) WatchDrives(generation);
    PublishScreen();
    if (enhanced) TraceUnavailableRedirectionsOnce(UnavailableRedirections(settings));
    if (settings.Bool(L"GrabFocusOnConnect") && window_) Quietly([&] { SetFocus(window_); });
    // A sink may disconnect while handling this, which is why the work posted below checks
    // generation and state again.
    Raise(MsTscAxEventId::OnConnected);

    // What follows the connection comes as notifications of their own.
    if (enhanced) {
        mailbox_->Post([generation](RdpControl& control) {
            if (!control.Current(generation) || !control.Connected()) return;
            // The Resumed case of OnSessionEvent picks the flag up and logs on then.
            if (control.paused_)
                control.loginPending_ = true;  // a paused guest logs on once it runs again
            else
                control.LogOn();
        });
    } else {
        // A basic session raises no OnLoginComplete; it reports the guest's size instead, even if
        // that equals the 0 by 0 set by Connect, hence the true at the end.
        mailbox_->Post([generation](RdpControl& control) {
            if (!control.Current(generation) || !control.Connected() || !control.session_) return;
            auto screen = control.session_->GuestScreen();
            control.ReportRemoteSize(static_cast<std::int32_t>(screen.Width), static_cast<std::int32_t>(screen.Height),
                                     true);
        });
    }
    mailbox_->Post([generation](RdpControl& control) {
        if (control.Current(generation) && control.Connected() && control.core_->Settings.Bool(L"FullScreen"))
            control.RequestFullScreen(true);
    });
}

void RdpControl::OnSessionEvent(std::uint64_t generation, const host::ConsoleSessionEvent& event) {
    // Events still queued when their session ended, or was followed by another, stop here.
    if (!Current(generation) || !Connected()) return;
    using Kind = host::ConsoleSessionEvent::Kind;
    switch (event.What) {
    case Kind::Paused:
        paused_ = true;
        PublishScreen();
        break;
    case Kind::Resumed:
        paused_ = false;
        PublishScreen();
        // The flag is cleared before LogOn runs, so a second pause and resume does not log on
        // again.
        if (std::exchange(loginPending_, false)) LogOn();
        break;
    case Kind::StatusChanged: break;  // published where it happens
    case Kind::GuestScreenChanged:
        ReportRemoteSize(static_cast<std::int32_t>(event.GuestScreen.Width),
                         static_cast<std::int32_t>(event.GuestScreen.Height), false);
        break;
    case Kind::Ended:
        // Any end other than a dropped connection is reported as the server's doing.
        EndSessionNow(event.Reason == host::ConsoleSessionEvent::EndReason::Dropped ? DisconnectReason::SocketClosed
                                                                                    : DisconnectReason::ByServer);
        break;
    }
}

void RdpControl::LogOn() {
    // Set before the notification, so that a sink may resize from within OnLoginComplete;
    // UpdateSessionDisplaySettings refuses until this is true.
    loggedOn_ = true;
    Raise(MsTscAxEventId::OnLoginComplete);
}

void RdpControl::ReportRemoteSize(std::int32_t width, std::int32_t height, bool always) {
    // Leaves out repeats of a known size unless always is set, as it is for a basic session's
    // first report.
    if (!always && width == remoteWidth_ && height == remoteHeight_) return;
    remoteWidth_ = width;
    remoteHeight_ = height;
    // Published before the event is raised, so a sink finds the window's source already at the new
    // size.
    PublishScreen();
    Raise(MsTscAxEventId::OnRemoteDesktopSizeChange, {width, height});
}

// Does not touch the FullScreen setting. Callers must have it in place first, because
// PublishScreen reads it from there.
void RdpControl::RequestFullScreen(bool fullScreen) {
    PublishScreen();
    // When the container handles full screen it is asked to make the change; otherwise it is told
    // that the mode has changed.
    if (core_->Settings.Long(L"ContainerHandledFullScreen") != 0)
        Raise(fullScreen ? MsTscAxEventId::OnRequestGoFullScreen : MsTscAxEventId::OnRequestLeaveFullScreen);
    else
        Raise(fullScreen ? MsTscAxEventId::OnEnterFullScreenMode : MsTscAxEventId::OnLeaveFullScreenMode);
}

// ---- Ending ----

void RdpControl::CloseConsoleSession() noexcept {
    // The session is moved out of the member before Close runs, so whatever comes back to the
    // control meanwhile finds none, and a second call has nothing to close.
    if (auto session = std::move(session_)) session->Close();
    driveWatch_.reset();
    PublishScreen();
}

// Builds the whole source anew from the session and the settings, so a changed setting reaches the
// window only with the next call. Without a session the window's source is withdrawn.
void RdpControl::PublishScreen() noexcept {
    try {
        if (!session_) {
            PublishScreenSource(window_, std::nullopt);
            return;
        }
        const auto& settings = core_->Settings;
        ScreenSource source;
        auto screen = session_->Screen();
        source.Socket = std::move(screen.Socket);
        source.Activity = screen.Status;
        source.MachineName = session_->ComputeSystemId();
        source.Enhanced = session_->Kind() == host::ConsoleSessionKind::Enhanced;
        source.Width = remoteWidth_;
        source.Height = remoteHeight_;
        source.KeyboardHookMode = settings.Long(L"KeyboardHookMode");
        source.CtrlAltDelHotkey = settings.Long(L"HotKeyCtrlAltDel");
        source.FocusReleaseLeftHotkey = settings.Long(L"HotKeyFocusReleaseLeft");
        source.FocusReleaseRightHotkey = settings.Long(L"HotKeyFocusReleaseRight");
        source.FullScreenHotkey = settings.Long(L"HotKeyFullScreen");
        source.FullScreen = settings.Bool(L"FullScreen");
        source.ConnectionBarText = WideToUtf8(settings.Text(L"ConnectionBarText"));
        // Audio redirection mode 0 plays the guest's sound on this computer.
        source.PlayAudio = settings.Long(L"AudioRedirectionMode") == 0;
        source.CaptureAudio = settings.Bool(L"AudioCaptureRedirectionMode");
        source.Clipboard = settings.Bool(L"RedirectClipboard");
        source.SharedDrives = SharedDrivesOf(*core_);
        source.DynamicDrives = settings.Bool(L"RedirectDynamicDrives");
        source.UsbDevices = RedirectedUsbDevices(*core_);
        // Plugged-in devices are matched against the named ones, so with an empty list there is
        // nothing to look out for.
        source.DynamicUsbDevices = !source.UsbDevices.empty() && settings.Bool(L"RedirectDynamicDevices");
        source.SmartCards = settings.Bool(L"RedirectSmartCards");
        source.CtrlEscHotkey = settings.Long(L"HotKeyCtrlEsc");
        source.AltEscHotkey = settings.Long(L"HotKeyAltEsc");
        source.AltTabHotkey = settings.Long(L"HotKeyAltTab");
        source.AltShiftTabHotkey = settings.Long(L"HotKeyAltShiftTab");
        source.AltSpaceHotkey = settings.Long(L"HotKeyAltSpace");
        if (source.Enhanced) source.Unavailable = UnavailableRedirections(settings);
        PublishScreenSource(window_, source);
    } catch (const std::bad_alloc&) {
        // What the screen shows is the presenter's business; the session goes on without it.
        PublishScreenSource(window_, std::nullopt);
    }
}

HRESULT RdpControl::Disconnect() noexcept {
    if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
    // Disconnecting twice is no error: the first call's ending stands and no second OnDisconnected
    // is queued.
    if (state_ == ConnectionState::Disconnected || state_ == ConnectionState::Disconnecting) return S_OK;
    try {
        EndSessionLater(DisconnectReason::Local);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Closes the console session at once but leaves OnDisconnected to posted work, so the caller is
// not called back from inside its own call.
void RdpControl::EndSessionLater(std::int32_t reason) {
    CloseConsoleSession();
    state_ = ConnectionState::Disconnecting;
    loggedOn_ = loginPending_ = false;
    std::uint64_t generation = generation_;
    bool posted = mailbox_->Post([generation, reason](RdpControl& control) {
        // Current would be false here, as it does not count Disconnecting, so number and state are
        // compared directly. A control that was ended some other way in between is left alone.
        if (control.generation_ != generation || control.state_ != ConnectionState::Disconnecting) return;
        control.EndSessionNow(reason);
    });
    // With nothing queued to finish the ending, the state would stay at Disconnecting and Connect
    // would keep failing, so it ends here without a notification.
    if (!posted) EndSessionQuietly();
}

void RdpControl::EndSessionNow(std::int32_t reason) {
    CloseConsoleSession();
    state_ = ConnectionState::Disconnected;
    loggedOn_ = loginPending_ = false;
    FinishAttempt(reason);
    // Comes last because a sink may call Connect from its handler: that needs the state to be
    // Disconnected, and it moves attempt_ to a new entry, so the old attempt must be finished by
    // then.
    Raise(MsTscAxEventId::OnDisconnected, {reason});
}

void RdpControl::EndSessionQuietly() noexcept {
    CloseConsoleSession();
    // An already disconnected control is skipped, so calling this again does not touch the last
    // attempt.
    if (state_ != ConnectionState::Disconnected) FinishAttempt(DisconnectReason::Local);
    state_ = ConnectionState::Disconnected;
    loggedOn_ = loginPending_ = false;
}

// ---- Resizing an enhanced session ----

HRESULT RdpControl::UpdateSessionDisplaySettings(ULONG desktopWidth, ULONG desktopHeight, ULONG physicalWidth,
                                                 ULONG physicalHeight, ULONG orientation, ULONG desktopScaleFactor,
                                                 ULONG deviceScaleFactor) noexcept {
    if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
    auto side = [](ULONG value) { return value >= 200 && value <= 8192; };
    HRESULT result = S_OK;
    // Arguments are judged before the state: a width of 199 gives E_INVALIDARG even without a
    // session. SetDesktopSize is reached only when all other checks have passed.
    if (!side(desktopWidth) || !side(desktopHeight) ||
        (orientation != 0 && orientation != 90 && orientation != 180 && orientation != 270) ||
        desktopScaleFactor < 100 || desktopScaleFactor > 500 ||
        (deviceScaleFactor != 100 && deviceScaleFactor != 140 && deviceScaleFactor != 180))
        result = E_INVALIDARG;
    // Only a logged-on enhanced session takes another size; the basic console shows the guest
    // at the size the guest chose.
    else if (!Connected() || !session_ || session_->Kind() != host::ConsoleSessionKind::Enhanced || !loggedOn_)
        result = E_FAIL;
    else if (!session_->SetDesktopSize({desktopWidth, desktopHeight}))
        result = E_FAIL;
    try {
        // Refused calls are recorded as well, with the result they got.
        core_->Updates.push_back({desktopWidth, desktopHeight, physicalWidth, physicalHeight, orientation,
                                  desktopScaleFactor, deviceScaleFactor, result});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return result;
}

// ---- Notifications ----

void RdpControl::Raise(DISPID id, std::vector<std::int32_t> arguments) {
    // Recorded before any sink is called, so a notification that a sink sets off in turn comes
    // after this one in the list.
    core_->Notifications.push_back({id, arguments, std::nullopt});
    for (const auto& sink : point_->Subscribers()) {
        // Each sink gets an array of its own, so what one does to its arguments does not reach the
        // next.
        std::vector<VARIANT> values(arguments.size());
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            // For {1024, 768} the width goes to values[1] and the height to values[0].
            VARIANT& value = values[arguments.size() - 1 - i];  // automation passes them last-first
            VariantInit(&value);
            value.vt = VT_I4;
            value.lVal = arguments[i];
        }
        DISPPARAMS parameters{values.empty() ? nullptr : values.data(), nullptr, static_cast<UINT>(values.size()), 0};
        // The result is not looked at, so a sink that fails does not keep the others from being
        // told.
        sink->Invoke(id, NullIid, 0, DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr);
    }
}

bool RdpControl::RaiseConfirmClose() {
    // Starts as true, so closing goes ahead when nobody subscribes or answers. The sinks share
    // this one variable: each sees the answer so far and may overwrite it, and the last word
    // counts.
    VARIANT_BOOL allow = VARIANT_TRUE;
    for (const auto& sink : point_->Subscribers()) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BYREF | VT_BOOL;
        value.pboolVal = &allow;
        DISPPARAMS parameters{&value, nullptr, 1, 0};
        sink->Invoke(MsTscAxEventId::OnConfirmClose, NullIid, 0, DISPATCH_METHOD, &parameters, nullptr, nullptr,
                     nullptr);
    }
    // Recorded after the sinks, unlike in Raise, because the entry includes their answer.
    core_->Notifications.push_back({MsTscAxEventId::OnConfirmClose, {}, allow != VARIANT_FALSE});
    return allow != VARIANT_FALSE;
}

void RdpControl::ConfirmClose(std::uint64_t generation) {
    if (!RaiseConfirmClose()) return;
    // A sink may have ended or replaced the session while it was being asked, so both are checked
    // again.
    if (Current(generation) && Connected()) EndSessionLater(DisconnectReason::Local);
}

// ---- Test surface ----

ControlStatus RdpControl::Describe() const {
    ControlStatus status;
    status.State = state_;
    status.LoggedOn = loggedOn_;
    status.Paused = paused_;
    status.FullScreen = core_->Settings.Bool(L"FullScreen");
    // GetFocus gives null when no window of the calling thread has the focus, which would equal an
    // unset window_ without the first test.
    status.HasFocus = window_ && GetFocus() == window_;
    status.HostWindow = host_;
    status.Window = window_;
    status.Width = width_;
    status.Height = height_;
    status.RemoteWidth = remoteWidth_;
    status.RemoteHeight = remoteHeight_;
    status.Subscribers = point_->Count();
    return status;
}

bool RdpControl::PressConnectionBar(BarButton button) {
    // The bar's buttons count only in a connected full screen session. True means that the press
    // was queued, not that it has taken effect.
    if (!Connected() || !core_->Settings.Bool(L"FullScreen")) return false;
    std::uint64_t generation = generation_;
    return mailbox_->Post([generation, button](RdpControl& control) {
        if (!control.Current(generation) || !control.Connected()) return;
        switch (button) {
        case BarButton::Close: control.ConfirmClose(generation); break;
        case BarButton::Restore:
            // Assigned first, as RequestFullScreen publishes the setting as it stands.
            control.core_->Settings.Assign(L"FullScreen", false);
            control.RequestFullScreen(false);
            break;
        case BarButton::Minimize: control.Raise(MsTscAxEventId::OnRequestContainerMinimize); break;
        }
    });
}

void RdpControl::Gesture(ControlGesture gesture) {
    switch (gesture) {
    case ControlGesture::BarRestore: PressConnectionBar(BarButton::Restore); break;
    case ControlGesture::BarMinimize: PressConnectionBar(BarButton::Minimize); break;
    case ControlGesture::BarClose: PressConnectionBar(BarButton::Close); break;
    case ControlGesture::FullScreenHotkey: {
        // Ctrl+Alt with the hotkey takes a connected session into full screen and out again.
        if (!Connected()) return;
        // Acts at once, while the bar's buttons go through the mailbox.
        bool now = !core_->Settings.Bool(L"FullScreen");
        core_->Settings.Assign(L"FullScreen", now);
        RequestFullScreen(now);
        break;
    }
    }
}

// Ends a connecting or connected session with the given reason. The ending is posted, and does
// nothing if the session is over by the time it runs.
bool RdpControl::Break(std::int32_t reason) {
    if (state_ != ConnectionState::Connected && state_ != ConnectionState::Connecting) return false;
    std::uint64_t generation = generation_;
    return mailbox_->Post([generation, reason](RdpControl& control) {
        if (control.Current(generation)) control.EndSessionNow(reason);
    });
}

}  // namespace platform::rdp
