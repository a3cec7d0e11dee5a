#pragma once
// What tests see of and do to the Remote Desktop client control beyond its COM interfaces. A
// control is named by any of its interface pointers (the client interface, or what
// AtlAxGetControl hands out); a pointer that is not the control gives empty answers and false.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "../rdp/ControlRecords.h"

namespace platform::rdp {

// ---- Reading back ----
// Every write to the control's settings, in the order made, accepted or not.
std::vector<AppliedSetting> AppliedSettings(IUnknown* control);
// The setting's value now (written or default); nothing for a name the control does not have.
std::optional<SettingValue> CurrentSetting(IUnknown* control, std::wstring_view name);
// Every Connect the control accepted, oldest first.
std::vector<ConnectionAttempt> ConnectionAttempts(IUnknown* control);
// Every UpdateSessionDisplaySettings call, oldest first.
std::vector<DisplayUpdate> DisplayUpdates(IUnknown* control);
// Every notification the control raised to its subscribers, oldest first.
std::vector<RaisedNotification> RaisedNotifications(IUnknown* control);
std::optional<ControlStatus> DescribeControl(IUnknown* control);

// The controls of the process that are alive, oldest first.
std::vector<winrt::com_ptr<IUnknown>> Controls();

// ---- Doing things to a control ----
// The buttons of the connection bar, which the control shows while it is connected and full
// screen. Their notifications follow on the control's thread. False when no bar is shown.
bool PressConnectionBarClose(IUnknown* control);
bool PressConnectionBarRestore(IUnknown* control);
bool PressConnectionBarMinimize(IUnknown* control);
// The connection breaks (a network failure, the guest rebooting): OnDisconnected with
// `reason` follows on the control's thread. False when the control is not connected.
bool BreakConnection(IUnknown* control, std::int32_t reason);

// ---- Redirections ----
bool IsDriveRedirected(IUnknown* control, wchar_t letter);
bool IsDeviceRedirected(IUnknown* control, std::wstring_view instanceId);

// Creates the platform's own control, for tests that registered another class in its place.
HRESULT CreateRdpControl(REFIID iid, void** object);

// ---- Waiting ----
// Runs the calling thread's messages until `condition` holds or `milliseconds` of real time
// have passed; true when it held.
bool PumpMessagesUntil(const std::function<bool()>& condition, std::uint32_t milliseconds = 10000);

}  // namespace platform::rdp
