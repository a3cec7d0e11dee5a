#pragma once
// What the Remote Desktop client control keeps of its use beyond its COM interfaces (the
// settings written, the connections, display updates and notifications, its status), the
// settings made to fail, and the drives and devices the host offers it for redirection.
#include <cstdint>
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

struct DisplayUpdate {
    std::uint32_t DesktopWidth = 0, DesktopHeight = 0, PhysicalWidth = 0, PhysicalHeight = 0;
    std::uint32_t Orientation = 0, DesktopScaleFactor = 0, DeviceScaleFactor = 0;
    HRESULT Result = S_OK;
};

struct RaisedNotification {
    DISPID Id = 0;
    std::vector<std::int32_t> Arguments;  // in declaration order
    // OnConfirmClose: the allow-close flag as the containers left it.
    std::optional<bool> AllowClose;
};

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

}  // namespace platform::rdp
