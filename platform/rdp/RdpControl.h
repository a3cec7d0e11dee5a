#pragma once
// The Remote Desktop client control. It lives on the thread that created it: its window is a
// child of the host window it is attached to, and every notification reaches the
// subscribers on that thread, through the window's queue, never from inside a call the
// container makes and never from the console service's threads.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <atlhost.h>
#include <mstscax.h>
#include <winrt/base.h>

#include "host/console/ConsoleService.h"
#include "kernel/SwallowedFailure.h"
#include "rdp/ControlCore.h"
#include "rdp/MountTableWatch.h"
#include "rdp/ScreenSource.h"

namespace platform::rdp {

class RdpControl;
class EventConnectionPoint;

// Runs a call that may run window procedures, whose exceptions must not leave a COM method.
template <class Call>
void Quietly(Call call) noexcept {
    try {
        call();
    } catch (...) {
        platform::TraceSwallowed("a call into the control's windows");
    }
}

// Work for the control's thread, queued from any thread; each item runs as one message of the
// control's window. Items posted while the control has no window are dropped.
class ControlMailbox {
public:
    using Item = std::function<void(RdpControl&)>;
    // False when the control has no window to run it.
    bool Post(Item item);
    std::optional<Item> Take();
    // The window that runs the items; the pending items are announced to it again.
    void Attach(HWND window);
    // No window any more: the pending items are dropped.
    void Detach();

private:
    std::mutex mutex_;
    HWND window_ = nullptr;
    std::deque<Item> items_;
};

class RdpControl final : public IMsRdpClient,
                         public IMsRdpExtendedSettings,
                         public IMsRdpClientNonScriptable,
                         public IMsRdpClientSessionInfo,
                         public IConnectionPointContainer,
                         public IAxHostedControl {
public:
    // The class factory of the control's class id.
    static HRESULT CreateInstance(REFIID iid, void** object) noexcept;
    // The control behind any of its interface pointers, or null.
    static RdpControl* From(IUnknown* unknown) noexcept;
    // The live controls, each with a new reference.
    static std::vector<winrt::com_ptr<IUnknown>> LiveControls();

    // ---- IUnknown, IDispatch ----
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;
    HRESULT GetTypeInfoCount(UINT* count) noexcept override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) noexcept override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) noexcept override;
    HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) noexcept override;

    // ---- IMsRdpClient ----
    HRESULT put_Server(BSTR server) noexcept override;
    HRESULT get_Server(BSTR* server) noexcept override;
    HRESULT put_DesktopWidth(LONG width) noexcept override;
    HRESULT get_DesktopWidth(LONG* width) noexcept override;
    HRESULT put_DesktopHeight(LONG height) noexcept override;
    HRESULT get_DesktopHeight(LONG* height) noexcept override;
    HRESULT put_FullScreen(VARIANT_BOOL fullScreen) noexcept override;
    HRESULT get_FullScreen(VARIANT_BOOL* fullScreen) noexcept override;
    HRESULT get_Connected(SHORT* state) noexcept override;
    HRESULT get_SecuredSettings(IMsRdpClientSecuredSettings** settings) noexcept override;
    HRESULT get_AdvancedSettings(IMsRdpClientAdvancedSettings** settings) noexcept override;
    HRESULT get_TransportSettings(IMsRdpClientTransportSettings** settings) noexcept override;
    HRESULT get_RemoteProgram(IMsRdpClientRemoteProgram** program) noexcept override;
    HRESULT get_MsRdpClientShell(IMsRdpClientShell** shell) noexcept override;
    HRESULT Connect() noexcept override;
    HRESULT Disconnect() noexcept override;
    HRESULT UpdateSessionDisplaySettings(ULONG desktopWidth, ULONG desktopHeight, ULONG physicalWidth,
                                         ULONG physicalHeight, ULONG orientation, ULONG desktopScaleFactor,
                                         ULONG deviceScaleFactor) noexcept override;

    // ---- IMsRdpExtendedSettings ----
    HRESULT put_Property(BSTR name, VARIANT* value) noexcept override;
    HRESULT get_Property(BSTR name, VARIANT* value) noexcept override;

    // ---- IMsRdpClientNonScriptable ----
    HRESULT put_ConnectionBarText(BSTR text) noexcept override;
    HRESULT get_ConnectionBarText(BSTR* text) noexcept override;
    HRESULT put_EnableCredSspSupport(VARIANT_BOOL enable) noexcept override;
    HRESULT get_EnableCredSspSupport(VARIANT_BOOL* enable) noexcept override;
    HRESULT put_NegotiateSecurityLayer(VARIANT_BOOL negotiate) noexcept override;
    HRESULT get_NegotiateSecurityLayer(VARIANT_BOOL* negotiate) noexcept override;
    HRESULT put_RedirectDynamicDrives(VARIANT_BOOL redirect) noexcept override;
    HRESULT get_RedirectDynamicDrives(VARIANT_BOOL* redirect) noexcept override;
    HRESULT put_RedirectDynamicDevices(VARIANT_BOOL redirect) noexcept override;
    HRESULT get_RedirectDynamicDevices(VARIANT_BOOL* redirect) noexcept override;
    HRESULT get_DeviceCollection(IMsRdpDeviceCollection** devices) noexcept override;
    HRESULT get_DriveCollection(IMsRdpDriveCollection** drives) noexcept override;
    HRESULT get_CameraRedirConfigCollection(IMsRdpCameraRedirConfigCollection** cameras) noexcept override;
    HRESULT get_ClipboardRedirectionSettings(IMsRdpClipboardRedirectionSettings** clipboard) noexcept override;

    // ---- IConnectionPointContainer ----
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) noexcept override;

    // ---- IAxHostedControl ----
    HRESULT SetHostWindow(HWND window) noexcept override;
    HRESULT LeaveHostWindow(HWND window) noexcept override;
    HRESULT OnHostSize(int width, int height) noexcept override;
    HRESULT OnHostFocus() noexcept override;

    // ---- For the test surface ----
    const ControlCore& Core() const noexcept { return *core_; }
    ControlStatus Describe() const;
    enum class BarButton { Close, Restore, Minimize };
    bool PressConnectionBar(BarButton button);
    bool Break(std::int32_t reason);

    // ---- For the control's window ----
    // A person's gesture at the control (connection bar, full-screen hotkey), on its thread.
    void Gesture(ControlGesture gesture);
    void RunMailItem();
    void WindowDestroyed(HWND window) noexcept;
    // Takes a reference unless the control is already being destroyed.
    bool TryAddRef() noexcept;

private:
    RdpControl();
    ~RdpControl();

    bool Connected() const noexcept { return state_ == ConnectionState::Connected; }
    bool Current(std::uint64_t generation) const noexcept;
    void Attempt(std::uint64_t generation);
    void OnSessionEvent(std::uint64_t generation, const host::ConsoleSessionEvent& event);
    void LogOn();
    void ReportRemoteSize(std::int32_t width, std::int32_t height, bool always);
    void RequestFullScreen(bool fullScreen);
    void ConfirmClose(std::uint64_t generation);
    // Ends the session on this side; OnDisconnected(reason) follows as its own message.
    void EndSessionLater(std::int32_t reason);
    // Ends the session now and raises OnDisconnected(reason).
    void EndSessionNow(std::int32_t reason);
    // Ends the session without a word: the control has no window to tell it through.
    void EndSessionQuietly() noexcept;
    void CloseConsoleSession() noexcept;
    // Tells the presenter what the window shows now: the session's screen, or nothing.
    void PublishScreen() noexcept;
    void FinishAttempt(std::int32_t reason, const char* refusal = nullptr);
    void Raise(DISPID id, std::vector<std::int32_t> arguments = {});
    bool RaiseConfirmClose();
    host::GuestScreenSize EnhancedDesktop() const;
    HRESULT CreateWindowIn(HWND host) noexcept;
    void DestroyOwnWindow() noexcept;
    // The shared drives follow the mount table while a session with drives lasts.
    void WatchDrives(std::uint64_t generation);
    void DrivesChanged(std::uint64_t generation);

    std::atomic<ULONG> references_{1};
    std::shared_ptr<ControlCore> core_;
    std::shared_ptr<ControlMailbox> mailbox_;
    EventConnectionPoint* point_ = nullptr;

    HWND host_ = nullptr;
    HWND window_ = nullptr;
    std::int32_t width_ = 0, height_ = 0;

    ConnectionState state_ = ConnectionState::Disconnected;
    std::uint64_t generation_ = 0;
    std::unique_ptr<host::ConsoleSession> session_;
    std::optional<std::size_t> attempt_;
    bool loggedOn_ = false, loginPending_ = false, paused_ = false;
    std::int32_t remoteWidth_ = 0, remoteHeight_ = 0;
    std::unique_ptr<MountTableWatch> driveWatch_;
};

}  // namespace platform::rdp
