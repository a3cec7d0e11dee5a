#pragma once
// One Remote Desktop client control with the settings objects the program uses, and the
// receiver of the control's notifications, which it raises as events on the window's thread.
#include <string>

#include <mstscax.h>
#include <winrt/base.h>

#include "config/VmConfig.h"
#include "hcs/Event.h"
#include "kivotos/RefCounted.h"

class RdpClient final : public IMsTscAxEvents, public kivotos::RefCounted {
public:
    // Creates the control and asks it for every settings object, in the order the control
    // expects them to be asked for; throws on the first refusal.
    static winrt::com_ptr<RdpClient> Create();

    RdpClient() = default;
    ~RdpClient() override = default;
    RdpClient(const RdpClient&) = delete;
    RdpClient& operator=(const RdpClient&) = delete;

    // ---- IUnknown, IDispatch ----
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override;
    ULONG AddRef() noexcept override { return AddRefImpl(); }
    ULONG Release() noexcept override { return ReleaseImpl(this); }
    HRESULT GetTypeInfoCount(UINT* count) noexcept override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) noexcept override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) noexcept override;
    // Raises the event of the notification's dispatch id; always answers S_OK.
    HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) noexcept override;

    // ---- Notifications ----
    Event<> OnConnecting;
    Event<> OnConnected;
    Event<> OnLoginComplete;
    Event<LONG> OnDisconnected;
    Event<> OnEnterFullScreenMode;
    Event<> OnLeaveFullScreenMode;
    Event<const std::wstring&, const std::wstring&> OnChannelReceivedData;
    Event<> OnRequestGoFullScreen;
    Event<> OnRequestLeaveFullScreen;
    Event<LONG> OnFatalError;
    Event<LONG> OnWarning;
    Event<LONG, LONG> OnRemoteDesktopSizeChange;
    Event<> OnIdleTimeoutNotification;
    Event<> OnRequestContainerMinimize;
    Event<VARIANT_BOOL*> OnConfirmClose;

    // ---- The control and its settings ----
    winrt::com_ptr<IMsRdpClient> Control;
    winrt::com_ptr<IMsRdpClientSecuredSettings> SecuredSettings;
    winrt::com_ptr<IMsRdpClientAdvancedSettings> AdvancedSettings;
    winrt::com_ptr<IMsRdpClientTransportSettings> TransportSettings;
    winrt::com_ptr<IMsRdpClientRemoteProgram> RemoteProgram;
    winrt::com_ptr<IMsRdpClientShell> ClientShell;
    winrt::com_ptr<IMsRdpClientSessionInfo> SessionInfo;
    winrt::com_ptr<IMsRdpExtendedSettings> ExtendedSettings;
    winrt::com_ptr<IMsRdpClientNonScriptable> NonScriptableSettings;
    winrt::com_ptr<IMsRdpDeviceCollection> DeviceCollection;
    winrt::com_ptr<IMsRdpDriveCollection> DriveCollection;
    winrt::com_ptr<IMsRdpCameraRedirConfigCollection> CameraCollection;
    winrt::com_ptr<IMsRdpClipboardRedirectionSettings> ClipboardSettings;
    winrt::com_ptr<IConnectionPoint> ConnectionPoint;
    DWORD AdviseCookie = 0;

    // Subscribes this object to the control's notifications; throws on failure.
    void Advise();
    // Ends the subscription; throws on failure.
    void Unadvise();

    void Connect();
    void Disconnect();
    // Asks the control to go full screen; a container that handles full screen is asked back.
    void EnterFullScreen();
    // A named property of the extended settings; throws on failure.
    void SetExtendedProperty(const wchar_t* name, const VARIANT& value);
};

// Each setting is applied on its own; one the control rejects is replaced in `settings` by the
// control's current value (a failure to read that back propagates), so that the record holds
// what is really in effect.
void ApplyKeyboardSettings(RdpClient& client, KeyboardSettings& settings);
// The same for the session's redirections; then switches on the drives and devices `settings`
// lists. Drives and devices it does not list are left as they are.
void ApplyEnhancedSessionSettings(RdpClient& client, EnhancedSessionSettings& settings);

// Variants of the types the control's named properties take.
VARIANT MakeBoolVariant(bool value) noexcept;
VARIANT MakeUInt32Variant(ULONG value) noexcept;
