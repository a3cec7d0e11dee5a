#pragma once
// What tests (and the virtual user) see of and do to the Remote Desktop client control beyond
// its COM interfaces. A control is named by any of its interface pointers (the client
// interface, or what AtlAxGetControl hands out); a pointer that is not the control gives
// empty answers and false.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <oaidl.h>
#include <windef.h>
#include <winrt/base.h>

namespace platform::rdp {

// A setting's value: booleans (VARIANT_BOOL properties and boolean named properties), signed
// and unsigned 32-bit numbers (LONG and UINT/ULONG properties, VT_UI4 named properties), text.
using SettingValue = std::variant<bool, std::int32_t, std::uint32_t, std::wstring>;

// ---- Making settings fail ----
// The next `count` writes (every write when -1) of the setting `name` fail with `code`, on
// every control of the process; the value stays as it was. Names are the property names
// ("HotKeyAltTab", "PCB", "ZoomLevel", ...), a drive's letter with its colon ("D:") for its
// redirection switch, a device's instance id for its.
void FailSetting(std::wstring_view name, HRESULT code, int count = -1);
// The same for reading the setting back.
void FailSettingRead(std::wstring_view name, HRESULT code, int count = -1);
void ClearSettingFailures();

// ---- Reading back ----
struct AppliedSetting {
    // "Client", "Secured", "Advanced", "NonScriptable", "Extended", "Drive" or "Device".
    std::wstring Surface;
    std::wstring Name;
    SettingValue Value;
    HRESULT Result = S_OK;  // what the write answered; a failed write changed nothing
};
// Every write to the control's settings, in the order made, accepted or not.
std::vector<AppliedSetting> AppliedSettings(IUnknown* control);
// The setting's value now (written or default); nothing for a name the control does not have.
std::optional<SettingValue> CurrentSetting(IUnknown* control, std::wstring_view name);

struct ConnectionAttempt {
    std::wstring Server;
    std::int32_t Port = 0;
    std::wstring Preconnection;                        // the pre-connection blob as sent
    bool Enhanced = false;                             // the console took it as an enhanced session
    std::int32_t DesktopWidth = 0, DesktopHeight = 0;  // the size sent for an enhanced session
    bool Connected = false;                            // the console service took the connection
    std::int32_t DisconnectReason = 0;                 // once it ended (or never came about); 0 while it lasts
    std::string Refusal;                               // why the console service turned it away
};
// Every Connect the control accepted, oldest first.
std::vector<ConnectionAttempt> ConnectionAttempts(IUnknown* control);

struct DisplayUpdate {
    std::uint32_t DesktopWidth = 0, DesktopHeight = 0, PhysicalWidth = 0, PhysicalHeight = 0;
    std::uint32_t Orientation = 0, DesktopScaleFactor = 0, DeviceScaleFactor = 0;
    HRESULT Result = S_OK;
};
// Every UpdateSessionDisplaySettings call, oldest first.
std::vector<DisplayUpdate> DisplayUpdates(IUnknown* control);

struct RaisedNotification {
    DISPID Id = 0;
    std::vector<std::int32_t> Arguments;  // in declaration order
    // OnConfirmClose: the allow-close flag as the containers left it.
    std::optional<bool> AllowClose;
};
// Every notification the control raised to its subscribers, oldest first.
std::vector<RaisedNotification> RaisedNotifications(IUnknown* control);

enum class ConnectionState { Disconnected, Connecting, Connected, Disconnecting };
struct ControlStatus {
    ConnectionState State = ConnectionState::Disconnected;
    bool LoggedOn = false;  // an enhanced session completed its logon
    bool Paused = false;    // the machine is paused (the session waits)
    bool FullScreen = false;
    bool HasFocus = false;                           // the control's window has the keyboard focus
    HWND HostWindow = nullptr;                       // the host window the control lives in
    HWND Window = nullptr;                           // the control's own window inside it
    std::int32_t Width = 0, Height = 0;              // the control's size in its host
    std::int32_t RemoteWidth = 0, RemoteHeight = 0;  // the remote desktop as last reported
    std::size_t Subscribers = 0;
};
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

// ---- What the host offers for redirection ----
struct HostDrive {
    wchar_t Letter = L'C';
    std::wstring Name;       // empty: "Local Disk (C:)"
    std::string Path;        // the folder a session shares as this drive; empty: nothing to share
    bool Removable = false;  // a volume that may go away during a session
};
struct HostDevice {
    std::wstring InstanceId;
    std::wstring FriendlyName;
    std::wstring Description;
    // Where the screen finds the device to hand to the guest: its USB bus and address, or for
    // spice-gtk's emulated CD drive the image it reads.
    std::uint32_t Bus = 0, Address = 0;
    std::string SharedCdImage;
};
// The drives and devices that controls created afterwards (and rescans) find. By default the
// drives are this computer's own (the home folder as C:, its mounted removable volumes from D:),
// its USB devices the ones plugged into it (sysfs), with the emulated CD drive when
// KIVOTOS_SHARED_CD names an image; SetHostDrives puts other drives in their place until
// ResetHostRedirectionSources.
void SetHostDrives(std::vector<HostDrive> drives);
void SetHostDevices(std::vector<HostDevice> devices);
// The host's own devices again, read from a sysfs folder like /sys/bus/usb/devices.
void SetHostUsbDevicesRoot(std::string root);
void ResetHostRedirectionSources();
bool IsDriveRedirected(IUnknown* control, wchar_t letter);
bool IsDeviceRedirected(IUnknown* control, std::wstring_view instanceId);

// ---- Waiting ----
// Runs the calling thread's messages until `condition` holds or `milliseconds` of real time
// have passed; true when it held.
// Creates the platform's own control, for tests that registered another class in its place.
HRESULT CreateRdpControl(REFIID iid, void** object);

bool PumpMessagesUntil(const std::function<bool()>& condition, std::uint32_t milliseconds = 10000);

}  // namespace platform::rdp
