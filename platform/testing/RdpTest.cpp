/*
 * Lets tests read back what a Remote Desktop control has recorded and act on it as a person or a
 * failing network would. A control pointer is resolved through RdpControl::From, and when that
 * finds nothing the answer is an empty result or false. The record lists are returned as copies,
 * so a result a test already holds does not grow while the control goes on. PumpMessagesUntil lets
 * a test on the control's own thread wait for effects that arrive there as messages.
 */
#include "testing/RdpTest.h"

#include <chrono>
#include <cwctype>

#include <winuser.h>

#include "rdp/RdpControl.h"

namespace platform::rdp {

std::vector<AppliedSetting> AppliedSettings(IUnknown* control) {
    auto* found = RdpControl::From(control);
    return found ? found->Core().Settings.Applied() : std::vector<AppliedSetting>{};
}

std::optional<SettingValue> CurrentSetting(IUnknown* control, std::wstring_view name) {
    auto* found = RdpControl::From(control);
    return found ? found->Core().Settings.Current(name) : std::nullopt;
}

std::vector<ConnectionAttempt> ConnectionAttempts(IUnknown* control) {
    auto* found = RdpControl::From(control);
    return found ? found->Core().Attempts : std::vector<ConnectionAttempt>{};
}

std::vector<DisplayUpdate> DisplayUpdates(IUnknown* control) {
    auto* found = RdpControl::From(control);
    return found ? found->Core().Updates : std::vector<DisplayUpdate>{};
}

std::vector<RaisedNotification> RaisedNotifications(IUnknown* control) {
    auto* found = RdpControl::From(control);
    return found ? found->Core().Notifications : std::vector<RaisedNotification>{};
}

std::optional<ControlStatus> DescribeControl(IUnknown* control) {
    auto* found = RdpControl::From(control);
    if (!found) return std::nullopt;
    return found->Describe();
}

std::vector<winrt::com_ptr<IUnknown>> Controls() { return RdpControl::LiveControls(); }

bool PressConnectionBarClose(IUnknown* control) {
    auto* found = RdpControl::From(control);
    return found && found->PressConnectionBar(RdpControl::BarButton::Close);
}

bool PressConnectionBarRestore(IUnknown* control) {
    auto* found = RdpControl::From(control);
    return found && found->PressConnectionBar(RdpControl::BarButton::Restore);
}

bool PressConnectionBarMinimize(IUnknown* control) {
    auto* found = RdpControl::From(control);
    return found && found->PressConnectionBar(RdpControl::BarButton::Minimize);
}

bool BreakConnection(IUnknown* control, std::int32_t reason) {
    auto* found = RdpControl::From(control);
    return found && found->Break(reason);
}

// The letter is upper-cased before the comparison, so 'c' finds the drive whose Letter is 'C'.
// False means either that the drive is not redirected or that the control lists no such drive.
bool IsDriveRedirected(IUnknown* control, wchar_t letter) {
    auto* found = RdpControl::From(control);
    if (!found) return false;
    for (const auto& drive : found->Core().Drives)
        if (drive->Letter == static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(letter))))
            return drive->Redirected;
    return false;
}

// The id has to match exactly, case included, unlike the drive letter above; an id that is not
// listed gives false too.
bool IsDeviceRedirected(IUnknown* control, std::wstring_view instanceId) {
    auto* found = RdpControl::From(control);
    if (!found) return false;
    for (const auto& device : found->Core().Devices)
        if (device->Device.InstanceId == instanceId) return device->Redirected;
    return false;
}

// The condition is tested after each dispatched message and again once the queue is empty, but not
// before the first waiting message has run. The deadline is checked only with the queue empty, so
// even 0 milliseconds handles the waiting messages and tests the condition before giving up.
bool PumpMessagesUntil(const std::function<bool()>& condition, std::uint32_t milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Not ours to take: the loop that waits for it gets it back.
                PostQuitMessage(static_cast<int>(message.wParam));
                // Without leaving here, the next PeekMessageW would take the quit just posted
                // again, and the inner loop would keep spinning without reaching the deadline
                // check.
                return condition();
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
            if (condition()) return true;
        }
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Wakes for new input or after 5 ms, so a condition that another thread makes true without
        // sending a message is still noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

HRESULT CreateRdpControl(REFIID iid, void** object) { return RdpControl::CreateInstance(iid, object); }

}  // namespace platform::rdp
