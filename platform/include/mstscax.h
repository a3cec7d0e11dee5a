#pragma once
// The Remote Desktop client control as the program drives it: the control's class, its client
// interface, the settings objects it hands out, the device and drive collections, and the
// automation event interface its notifications arrive on. Every property is a get_/put_ pair
// returning an HRESULT; strings are system strings (BSTR) that the caller frees, booleans are
// 16-bit (VARIANT_TRUE / VARIANT_FALSE).
#include <oaidl.h>
#include <ocidl.h>

// The control's class, created in-process with CoCreateInstance.
inline constexpr CLSID CLSID_MsRdpClient{0xA0C63C30, 0xF08D, 0x4AB4, {0x90, 0x7C, 0x34, 0x90, 0x5D, 0x77, 0x0C, 0x7D}};

// Objects the control hands out that the program only holds.
struct IMsRdpClientTransportSettings : IDispatch {
protected:
    ~IMsRdpClientTransportSettings() = default;
};
__CRT_UUID_DECL(IMsRdpClientTransportSettings, 0x5E36C9FB, 0x4BBF, 0x4223, 0xA7, 0xA0, 0x94, 0xA9, 0xA0, 0x11, 0x0B,
                0x95);

struct IMsRdpClientRemoteProgram : IDispatch {
protected:
    ~IMsRdpClientRemoteProgram() = default;
};
__CRT_UUID_DECL(IMsRdpClientRemoteProgram, 0xD1F6CE3A, 0x8F02, 0x4598, 0xA4, 0xC6, 0xE5, 0x91, 0x36, 0x8E, 0x0C, 0x02);

struct IMsRdpClientShell : IDispatch {
protected:
    ~IMsRdpClientShell() = default;
};
__CRT_UUID_DECL(IMsRdpClientShell, 0x8FDE9F2F, 0xBE21, 0x4A03, 0x89, 0x88, 0x34, 0xA9, 0x06, 0x95, 0x37, 0xB2);

// Requested from the control next to the extended settings and held for the client's life.
struct IMsRdpClientSessionInfo : IUnknown {
protected:
    ~IMsRdpClientSessionInfo() = default;
};
__CRT_UUID_DECL(IMsRdpClientSessionInfo, 0xFDD029F9, 0x9574, 0x4DEF, 0x85, 0x29, 0x64, 0xB5, 0x21, 0xCC, 0xCA, 0xA4);

// Settings that only the hosting program may change (not reachable from a script).
struct IMsRdpClientSecuredSettings : IDispatch {
    // 0: key combinations stay local; 1: always sent to the remote side; 2: only in full screen.
    virtual HRESULT put_KeyboardHookMode(LONG mode) noexcept = 0;
    virtual HRESULT get_KeyboardHookMode(LONG* mode) noexcept = 0;
    // 0: play the remote sound here; 1: play it remotely; 2: do not play it.
    virtual HRESULT put_AudioRedirectionMode(LONG mode) noexcept = 0;
    virtual HRESULT get_AudioRedirectionMode(LONG* mode) noexcept = 0;
    // The pre-connection blob sent before the session starts.
    virtual HRESULT put_PCB(BSTR blob) noexcept = 0;
    virtual HRESULT get_PCB(BSTR* blob) noexcept = 0;

protected:
    ~IMsRdpClientSecuredSettings() = default;
};
__CRT_UUID_DECL(IMsRdpClientSecuredSettings, 0x45456935, 0xF2EE, 0x4B38, 0xB8, 0xB0, 0xF9, 0x67, 0x73, 0x7E, 0x1A,
                0x45);

struct IMsRdpClientAdvancedSettings : IDispatch {
    virtual HRESULT put_EnableAutoReconnect(VARIANT_BOOL enable) noexcept = 0;
    virtual HRESULT get_EnableAutoReconnect(VARIANT_BOOL* enable) noexcept = 0;
    virtual HRESULT put_RelativeMouseMode(VARIANT_BOOL enable) noexcept = 0;
    virtual HRESULT get_RelativeMouseMode(VARIANT_BOOL* enable) noexcept = 0;
    virtual HRESULT put_AuthenticationServiceClass(BSTR serviceClass) noexcept = 0;
    virtual HRESULT get_AuthenticationServiceClass(BSTR* serviceClass) noexcept = 0;
    virtual HRESULT put_AuthenticationLevel(UINT level) noexcept = 0;
    virtual HRESULT get_AuthenticationLevel(UINT* level) noexcept = 0;
    virtual HRESULT put_ContainerHandledFullScreen(LONG handled) noexcept = 0;
    virtual HRESULT get_ContainerHandledFullScreen(LONG* handled) noexcept = 0;
    virtual HRESULT put_PerformanceFlags(LONG flags) noexcept = 0;
    virtual HRESULT get_PerformanceFlags(LONG* flags) noexcept = 0;
    virtual HRESULT put_GrabFocusOnConnect(VARIANT_BOOL grab) noexcept = 0;
    virtual HRESULT get_GrabFocusOnConnect(VARIANT_BOOL* grab) noexcept = 0;
    virtual HRESULT put_RDPPort(LONG port) noexcept = 0;
    virtual HRESULT get_RDPPort(LONG* port) noexcept = 0;
    virtual HRESULT put_minInputSendInterval(LONG milliseconds) noexcept = 0;
    virtual HRESULT get_minInputSendInterval(LONG* milliseconds) noexcept = 0;

    // Hotkeys are virtual-key codes pressed together with Ctrl+Alt.
    virtual HRESULT put_HotKeyFullScreen(LONG key) noexcept = 0;
    virtual HRESULT get_HotKeyFullScreen(LONG* key) noexcept = 0;
    virtual HRESULT put_HotKeyCtrlEsc(LONG key) noexcept = 0;
    virtual HRESULT get_HotKeyCtrlEsc(LONG* key) noexcept = 0;
    virtual HRESULT put_HotKeyAltEsc(LONG key) noexcept = 0;
    virtual HRESULT get_HotKeyAltEsc(LONG* key) noexcept = 0;
    virtual HRESULT put_HotKeyAltTab(LONG key) noexcept = 0;
    virtual HRESULT get_HotKeyAltTab(LONG* key) noexcept = 0;
    virtual HRESULT put_HotKeyAltShiftTab(LONG key) noexcept = 0;
    virtual HRESULT get_HotKeyAltShiftTab(LONG* key) noexcept = 0;
    virtual HRESULT put_HotKeyAltSpace(LONG key) noexcept = 0;
    virtual HRESULT get_HotKeyAltSpace(LONG* key) noexcept = 0;
    virtual HRESULT put_HotKeyCtrlAltDel(LONG key) noexcept = 0;
    virtual HRESULT get_HotKeyCtrlAltDel(LONG* key) noexcept = 0;
    virtual HRESULT put_HotKeyFocusReleaseLeft(LONG key) noexcept = 0;
    virtual HRESULT get_HotKeyFocusReleaseLeft(LONG* key) noexcept = 0;
    virtual HRESULT put_HotKeyFocusReleaseRight(LONG key) noexcept = 0;
    virtual HRESULT get_HotKeyFocusReleaseRight(LONG* key) noexcept = 0;

    virtual HRESULT put_AudioCaptureRedirectionMode(VARIANT_BOOL redirect) noexcept = 0;
    virtual HRESULT get_AudioCaptureRedirectionMode(VARIANT_BOOL* redirect) noexcept = 0;
    virtual HRESULT put_RedirectDrives(VARIANT_BOOL redirect) noexcept = 0;
    virtual HRESULT get_RedirectDrives(VARIANT_BOOL* redirect) noexcept = 0;
    virtual HRESULT put_RedirectPrinters(VARIANT_BOOL redirect) noexcept = 0;
    virtual HRESULT get_RedirectPrinters(VARIANT_BOOL* redirect) noexcept = 0;
    virtual HRESULT put_RedirectPorts(VARIANT_BOOL redirect) noexcept = 0;
    virtual HRESULT get_RedirectPorts(VARIANT_BOOL* redirect) noexcept = 0;
    virtual HRESULT put_RedirectSmartCards(VARIANT_BOOL redirect) noexcept = 0;
    virtual HRESULT get_RedirectSmartCards(VARIANT_BOOL* redirect) noexcept = 0;
    virtual HRESULT put_RedirectClipboard(VARIANT_BOOL redirect) noexcept = 0;
    virtual HRESULT get_RedirectClipboard(VARIANT_BOOL* redirect) noexcept = 0;
    virtual HRESULT put_RedirectDevices(VARIANT_BOOL redirect) noexcept = 0;
    virtual HRESULT get_RedirectDevices(VARIANT_BOOL* redirect) noexcept = 0;
    virtual HRESULT put_RedirectPOSDevices(VARIANT_BOOL redirect) noexcept = 0;
    virtual HRESULT get_RedirectPOSDevices(VARIANT_BOOL* redirect) noexcept = 0;

protected:
    ~IMsRdpClientAdvancedSettings() = default;
};
__CRT_UUID_DECL(IMsRdpClientAdvancedSettings, 0x5E0B8749, 0x5B9C, 0x4D37, 0x82, 0x6C, 0x53, 0x65, 0x0C, 0x12, 0x9B,
                0x82);

// The control's client interface.
struct IMsRdpClient : IDispatch {
    virtual HRESULT put_Server(BSTR server) noexcept = 0;
    virtual HRESULT get_Server(BSTR* server) noexcept = 0;
    virtual HRESULT put_DesktopWidth(LONG width) noexcept = 0;
    virtual HRESULT get_DesktopWidth(LONG* width) noexcept = 0;
    virtual HRESULT put_DesktopHeight(LONG height) noexcept = 0;
    virtual HRESULT get_DesktopHeight(LONG* height) noexcept = 0;
    virtual HRESULT put_FullScreen(VARIANT_BOOL fullScreen) noexcept = 0;
    virtual HRESULT get_FullScreen(VARIANT_BOOL* fullScreen) noexcept = 0;
    // 0 disconnected, 1 connected, 2 connecting.
    virtual HRESULT get_Connected(SHORT* state) noexcept = 0;

    virtual HRESULT get_SecuredSettings(IMsRdpClientSecuredSettings** settings) noexcept = 0;
    virtual HRESULT get_AdvancedSettings(IMsRdpClientAdvancedSettings** settings) noexcept = 0;
    virtual HRESULT get_TransportSettings(IMsRdpClientTransportSettings** settings) noexcept = 0;
    virtual HRESULT get_RemoteProgram(IMsRdpClientRemoteProgram** program) noexcept = 0;
    virtual HRESULT get_MsRdpClientShell(IMsRdpClientShell** shell) noexcept = 0;

    virtual HRESULT Connect() noexcept = 0;
    virtual HRESULT Disconnect() noexcept = 0;
    // Changes the size of a running session that supports it (enhanced sessions).
    virtual HRESULT UpdateSessionDisplaySettings(ULONG desktopWidth, ULONG desktopHeight, ULONG physicalWidth,
                                                 ULONG physicalHeight, ULONG orientation, ULONG desktopScaleFactor,
                                                 ULONG deviceScaleFactor) noexcept = 0;

protected:
    ~IMsRdpClient() = default;
};
__CRT_UUID_DECL(IMsRdpClient, 0x7ED92C39, 0xEB38, 0x4927, 0xA7, 0x0A, 0x70, 0x8A, 0xC5, 0xA5, 0x93, 0x21);

// Named properties of the control ("ZoomLevel", "DesktopScaleFactor", ...).
struct IMsRdpExtendedSettings : IUnknown {
    virtual HRESULT put_Property(BSTR name, VARIANT* value) noexcept = 0;
    virtual HRESULT get_Property(BSTR name, VARIANT* value) noexcept = 0;

protected:
    ~IMsRdpExtendedSettings() = default;
};
__CRT_UUID_DECL(IMsRdpExtendedSettings, 0x302D8188, 0x0052, 0x4807, 0x80, 0x6A, 0x36, 0x2B, 0x62, 0x8F, 0x9A, 0xC5);

// A local drive the session can redirect.
struct IMsRdpDrive : IUnknown {
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;
    // The drive letter as an index: 0 for A, 25 for Z.
    virtual HRESULT get_DriveLetterIndex(ULONG* index) noexcept = 0;
    virtual HRESULT put_RedirectionState(VARIANT_BOOL redirect) noexcept = 0;
    virtual HRESULT get_RedirectionState(VARIANT_BOOL* redirect) noexcept = 0;

protected:
    ~IMsRdpDrive() = default;
};
__CRT_UUID_DECL(IMsRdpDrive, 0x3E05417C, 0x2721, 0x4008, 0x9D, 0x80, 0x4E, 0xDF, 0x15, 0x39, 0xC8, 0x17);

struct IMsRdpDriveCollection : IUnknown {
    virtual HRESULT RescanDrives(VARIANT_BOOL dynamicRedirection) noexcept = 0;
    virtual HRESULT get_DriveByIndex(ULONG index, IMsRdpDrive** drive) noexcept = 0;
    virtual HRESULT get_DriveCount(ULONG* count) noexcept = 0;

protected:
    ~IMsRdpDriveCollection() = default;
};
__CRT_UUID_DECL(IMsRdpDriveCollection, 0x145814EC, 0xB64C, 0x482F, 0xA7, 0x1C, 0xEF, 0xDD, 0x90, 0x74, 0xDE, 0x1C);

// A local plug-and-play device the session can redirect.
struct IMsRdpDevice : IUnknown {
    virtual HRESULT get_DeviceInstanceId(BSTR* id) noexcept = 0;
    virtual HRESULT get_FriendlyName(BSTR* name) noexcept = 0;
    virtual HRESULT get_DeviceDescription(BSTR* description) noexcept = 0;
    virtual HRESULT put_RedirectionState(VARIANT_BOOL redirect) noexcept = 0;
    virtual HRESULT get_RedirectionState(VARIANT_BOOL* redirect) noexcept = 0;

protected:
    ~IMsRdpDevice() = default;
};
__CRT_UUID_DECL(IMsRdpDevice, 0x5FB94466, 0x7661, 0x42A8, 0x98, 0xB7, 0x01, 0x90, 0x4C, 0x11, 0x66, 0x8F);

struct IMsRdpDeviceCollection : IUnknown {
    virtual HRESULT RescanDevices(VARIANT_BOOL dynamicRedirection) noexcept = 0;
    virtual HRESULT get_DeviceByIndex(ULONG index, IMsRdpDevice** device) noexcept = 0;
    virtual HRESULT get_DeviceById(BSTR id, IMsRdpDevice** device) noexcept = 0;
    virtual HRESULT get_DeviceCount(ULONG* count) noexcept = 0;

protected:
    ~IMsRdpDeviceCollection() = default;
};
__CRT_UUID_DECL(IMsRdpDeviceCollection, 0x585B81FC, 0x59BF, 0x464B, 0xB2, 0x90, 0xEA, 0xFA, 0x45, 0xDF, 0x87, 0xF9);

// Objects of the non-scriptable settings that the program only holds.
struct IMsRdpCameraRedirConfigCollection : IUnknown {
protected:
    ~IMsRdpCameraRedirConfigCollection() = default;
};
__CRT_UUID_DECL(IMsRdpCameraRedirConfigCollection, 0x99285627, 0x59B2, 0x4360, 0xB5, 0xDE, 0x19, 0x9F, 0x8A, 0x98, 0x51,
                0x36);

struct IMsRdpClipboardRedirectionSettings : IUnknown {
protected:
    ~IMsRdpClipboardRedirectionSettings() = default;
};
__CRT_UUID_DECL(IMsRdpClipboardRedirectionSettings, 0x0A48835B, 0xA013, 0x4765, 0x8C, 0xF7, 0xEE, 0x16, 0xA3, 0x49,
                0x52, 0x30);

// Settings of the control that are not exposed to scripts.
struct IMsRdpClientNonScriptable : IUnknown {
    // The text shown in the connection bar of the full-screen session.
    virtual HRESULT put_ConnectionBarText(BSTR text) noexcept = 0;
    virtual HRESULT get_ConnectionBarText(BSTR* text) noexcept = 0;
    virtual HRESULT put_EnableCredSspSupport(VARIANT_BOOL enable) noexcept = 0;
    virtual HRESULT get_EnableCredSspSupport(VARIANT_BOOL* enable) noexcept = 0;
    virtual HRESULT put_NegotiateSecurityLayer(VARIANT_BOOL negotiate) noexcept = 0;
    virtual HRESULT get_NegotiateSecurityLayer(VARIANT_BOOL* negotiate) noexcept = 0;
    // Drives and devices plugged in after the connection.
    virtual HRESULT put_RedirectDynamicDrives(VARIANT_BOOL redirect) noexcept = 0;
    virtual HRESULT get_RedirectDynamicDrives(VARIANT_BOOL* redirect) noexcept = 0;
    virtual HRESULT put_RedirectDynamicDevices(VARIANT_BOOL redirect) noexcept = 0;
    virtual HRESULT get_RedirectDynamicDevices(VARIANT_BOOL* redirect) noexcept = 0;
    virtual HRESULT get_DeviceCollection(IMsRdpDeviceCollection** devices) noexcept = 0;
    virtual HRESULT get_DriveCollection(IMsRdpDriveCollection** drives) noexcept = 0;
    virtual HRESULT get_CameraRedirConfigCollection(IMsRdpCameraRedirConfigCollection** cameras) noexcept = 0;
    virtual HRESULT get_ClipboardRedirectionSettings(IMsRdpClipboardRedirectionSettings** clipboard) noexcept = 0;

protected:
    ~IMsRdpClientNonScriptable() = default;
};
__CRT_UUID_DECL(IMsRdpClientNonScriptable, 0x71B4A60A, 0xFE21, 0x46D8, 0xA3, 0x9B, 0x8E, 0x32, 0xBA, 0x0C, 0x5E, 0xCC);

// The control's automation event interface. It has no methods of its own: every notification
// is an IDispatch::Invoke with the dispatch id below; the arguments arrive last-first.
struct IMsTscAxEvents : IDispatch {
protected:
    ~IMsTscAxEvents() = default;
};
__CRT_UUID_DECL(IMsTscAxEvents, 0x336D5562, 0xEFA8, 0x482E, 0x8C, 0xB3, 0xC5, 0xC0, 0xFC, 0x7A, 0x7D, 0xB6);
inline constexpr IID DIID_IMsTscAxEvents = __uuidof(IMsTscAxEvents);

// Dispatch ids of the notifications, with their arguments in declaration order.
namespace MsTscAxEventId {
inline constexpr DISPID OnConnecting = 1;                 // none
inline constexpr DISPID OnConnected = 2;                  // none
inline constexpr DISPID OnLoginComplete = 3;              // none
inline constexpr DISPID OnDisconnected = 4;               // LONG reason
inline constexpr DISPID OnEnterFullScreenMode = 5;        // none
inline constexpr DISPID OnLeaveFullScreenMode = 6;        // none
inline constexpr DISPID OnChannelReceivedData = 7;        // BSTR channel, BSTR data
inline constexpr DISPID OnRequestGoFullScreen = 8;        // none
inline constexpr DISPID OnRequestLeaveFullScreen = 9;     // none
inline constexpr DISPID OnFatalError = 10;                // LONG error code
inline constexpr DISPID OnWarning = 11;                   // LONG warning code
inline constexpr DISPID OnRemoteDesktopSizeChange = 12;   // LONG width, LONG height
inline constexpr DISPID OnIdleTimeoutNotification = 13;   // none
inline constexpr DISPID OnRequestContainerMinimize = 14;  // none
// VARIANT_BOOL* allowClose (VT_BYREF | VT_BOOL): the container writes whether the control
// may end the session itself.
inline constexpr DISPID OnConfirmClose = 15;
}  // namespace MsTscAxEventId
