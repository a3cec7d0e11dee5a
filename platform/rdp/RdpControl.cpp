#include "rdp/RdpControl.h"
#include "rdp/ScreenSource.h"

#include <new>
#include <utility>

#include <errhandlingapi.h>

#include "kernel/SwallowedFailure.h"
#include "rdp/ControlWindow.h"
#include "rdp/EventConnectionPoint.h"
#include "rdp/SettingsObjects.h"

namespace platform::rdp {

namespace {

// The pointers own nothing. A control enters at the end of its constructor and leaves in Release
// before it is deleted, so under the mutex each entry still has its memory, though its count may
// already be zero.
struct LiveRegistry {
    std::mutex mutex;
    std::vector<RdpControl*> controls;
};

LiveRegistry& Live() {
    // Never destroyed: threads still running while the process exits use it.
    static LiveRegistry& registry = *new LiveRegistry;
    return registry;
}

// Narrow integers widen to the 32-bit kind of the same signedness. The tag must match exactly: a
// by-reference variant such as VT_BYREF | VT_I4 falls to the default and yields nothing.
std::optional<SettingValue> FromVariant(const VARIANT& value) {
    switch (value.vt) {
    case VT_BOOL: return SettingValue(value.boolVal != VARIANT_FALSE);
    case VT_UI4:
    case VT_UINT: return SettingValue(static_cast<std::uint32_t>(value.ulVal));
    case VT_UI2: return SettingValue(static_cast<std::uint32_t>(value.uiVal));
    case VT_I4:
    case VT_INT: return SettingValue(static_cast<std::int32_t>(value.lVal));
    case VT_I2: return SettingValue(static_cast<std::int32_t>(value.iVal));
    case VT_BSTR:
        return SettingValue(value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring());
    default: return std::nullopt;
    }
}

// Takes over the caller's one reference on object and either passes it on through out or releases
// it. The getters create the object before this runs, so a call from the wrong thread arrives with
// a live object that would leak without the Release.
template <class Interface>
HRESULT HandOut(bool onThread, Interface* object, Interface** out) noexcept {
    if (!out) {
        if (object) object->Release();
        return E_POINTER;
    }
    *out = nullptr;
    if (!onThread) {
        if (object) object->Release();
        return RPC_E_WRONG_THREAD;
    }
    if (!object) return E_OUTOFMEMORY;
    *out = object;
    return S_OK;
}

}  // namespace

// ---- Creation and lifetime ----

RdpControl::RdpControl() : core_(std::make_shared<ControlCore>()), mailbox_(std::make_shared<ControlMailbox>()) {
    point_ = new EventConnectionPoint(static_cast<IConnectionPointContainer*>(this));
    auto& live = Live();
    std::lock_guard lock(live.mutex);
    live.controls.push_back(this);
}

// Runs with the count at zero, so TryAddRef refuses throughout. The connection point hears that
// its owner is gone before this reference is dropped, because a subscriber may keep the point
// alive longer than the control.
RdpControl::~RdpControl() {
    CloseConsoleSession();
    DestroyOwnWindow();
    mailbox_->Detach();
    point_->OwnerGone();
    point_->Release();
}

HRESULT RdpControl::CreateInstance(REFIID iid, void** object) noexcept {
    if (!object) return E_POINTER;
    *object = nullptr;
    RdpControl* control = nullptr;
    try {
        control = new RdpControl();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The new control starts with one reference, QueryInterface adds a second and Release drops
    // the first: 1, 2, 1. For an unsupported interface the count goes 1, 0, and Release deletes
    // the control.
    HRESULT result = control->QueryInterface(iid, object);
    control->Release();
    return result;
}

// The result is borrowed: the reference from QueryInterface is released before returning, so the
// pointer holds only as long as the caller's own reference. The dynamic_cast turns another class's
// IMsRdpClient into null.
RdpControl* RdpControl::From(IUnknown* unknown) noexcept {
    if (!unknown) return nullptr;
    IMsRdpClient* client = nullptr;
    if (FAILED(unknown->QueryInterface(__uuidof(IMsRdpClient), reinterpret_cast<void**>(&client))) || !client)
        return nullptr;
    auto* control = dynamic_cast<RdpControl*>(client);
    client->Release();
    return control;
}

std::vector<winrt::com_ptr<IUnknown>> RdpControl::LiveControls() {
    std::vector<winrt::com_ptr<IUnknown>> result;
    auto& live = Live();
    std::lock_guard lock(live.mutex);
    for (RdpControl* control : live.controls) {
        // A control at zero can still be listed while its Release waits for this mutex. The
        // reference gained here is adopted by attach below, which adds none of its own.
        if (!control->TryAddRef()) continue;
        winrt::com_ptr<IUnknown> reference;
        reference.attach(static_cast<IMsRdpClient*>(control));
        result.push_back(std::move(reference));
    }
    return result;
}

HRESULT RdpControl::QueryInterface(REFIID iid, void** object) noexcept {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown is inherited through several bases, and COM identity needs the same pointer for
    // every IUnknown query. It is therefore always taken through IMsRdpClient, as in LiveControls.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IMsRdpClient))
        *object = static_cast<IMsRdpClient*>(this);
    else if (iid == __uuidof(IMsRdpExtendedSettings))
        *object = static_cast<IMsRdpExtendedSettings*>(this);
    else if (iid == __uuidof(IMsRdpClientNonScriptable))
        *object = static_cast<IMsRdpClientNonScriptable*>(this);
    else if (iid == __uuidof(IMsRdpClientSessionInfo))
        *object = static_cast<IMsRdpClientSessionInfo*>(this);
    else if (iid == __uuidof(IConnectionPointContainer))
        *object = static_cast<IConnectionPointContainer*>(this);
    else if (iid == __uuidof(IAxHostedControl))
        *object = static_cast<IAxHostedControl*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG RdpControl::AddRef() noexcept { return ++references_; }

// Raises the count only from a non-zero value. A plain increment could turn 0 into 1 while Release
// is about to delete the control, and the matching Release would delete it again. A failed
// exchange reloads count, so the loop tests the fresh value.
bool RdpControl::TryAddRef() noexcept {
    ULONG count = references_.load();
    while (count != 0)
        if (references_.compare_exchange_weak(count, count + 1)) return true;
    return false;
}

ULONG RdpControl::Release() noexcept {
    ULONG left = --references_;
    if (left == 0) {
        {
            // LiveControls holds this lock while it looks at the controls: none is freed under it.
            auto& live = Live();
            std::lock_guard lock(live.mutex);
            std::erase(live.controls, this);
        }
        // Done outside the lock: the destructor can run window procedures, and one that reached
        // LiveControls on this thread would lock the same non-recursive mutex twice.
        delete this;
    }
    return left;
}

HRESULT RdpControl::GetTypeInfoCount(UINT* count) noexcept {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}
HRESULT RdpControl::GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept { return E_NOTIMPL; }
HRESULT RdpControl::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept { return E_NOTIMPL; }
HRESULT RdpControl::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept {
    return DISP_E_MEMBERNOTFOUND;
}

// ---- Client properties ----

HRESULT RdpControl::put_Server(BSTR server) noexcept { return PutText(*core_, Surface::Client, L"Server", server); }
HRESULT RdpControl::get_Server(BSTR* server) noexcept { return GetText(*core_, Surface::Client, L"Server", server); }
HRESULT RdpControl::put_DesktopWidth(LONG width) noexcept {
    return PutLong(*core_, Surface::Client, L"DesktopWidth", width);
}
HRESULT RdpControl::get_DesktopWidth(LONG* width) noexcept {
    return GetLong(*core_, Surface::Client, L"DesktopWidth", width);
}
HRESULT RdpControl::put_DesktopHeight(LONG height) noexcept {
    return PutLong(*core_, Surface::Client, L"DesktopHeight", height);
}
HRESULT RdpControl::get_DesktopHeight(LONG* height) noexcept {
    return GetLong(*core_, Surface::Client, L"DesktopHeight", height);
}

HRESULT RdpControl::put_FullScreen(VARIANT_BOOL fullScreen) noexcept {
    // Checked here as well as in the store's callers, because the next line reads the settings
    // directly.
    if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
    bool before = core_->Settings.Bool(L"FullScreen");
    HRESULT result = PutBool(*core_, Surface::Client, L"FullScreen", fullScreen);
    bool now = fullScreen != VARIANT_FALSE;
    // Setting the value that is already stored, or setting it while not connected, stores it and
    // asks for nothing more.
    if (FAILED(result) || now == before || !Connected()) return result;
    // The answer comes as a notification of its own, after this call has returned.
    try {
        std::uint64_t generation = generation_;
        // The session may end, or another may begin, while the item waits in the queue. The
        // captured generation ties the request to the session it was made for, and the item gets
        // the control as an argument instead of keeping a pointer.
        mailbox_->Post([generation, now](RdpControl& control) {
            if (control.Current(generation) && control.Connected()) control.RequestFullScreen(now);
        });
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return result;
}

HRESULT RdpControl::get_FullScreen(VARIANT_BOOL* fullScreen) noexcept {
    return GetBool(*core_, Surface::Client, L"FullScreen", fullScreen);
}

HRESULT RdpControl::get_Connected(SHORT* state) noexcept {
    if (!state) return E_POINTER;
    if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
    // A control that is disconnecting still reads as connected, so callers see 1 until the state
    // has moved on to Disconnected.
    switch (state_) {
    case ConnectionState::Disconnected: *state = 0; break;
    case ConnectionState::Connecting: *state = 2; break;
    case ConnectionState::Connected:
    case ConnectionState::Disconnecting: *state = 1; break;
    }
    return S_OK;
}

// Like the getters after it, creates nothing for a null out pointer and leaves that error to
// HandOut.
HRESULT RdpControl::get_SecuredSettings(IMsRdpClientSecuredSettings** settings) noexcept {
    return HandOut(core_->OnThread(), settings ? NewSecuredSettings(core_) : nullptr, settings);
}
HRESULT RdpControl::get_AdvancedSettings(IMsRdpClientAdvancedSettings** settings) noexcept {
    return HandOut(core_->OnThread(), settings ? NewAdvancedSettings(core_) : nullptr, settings);
}
HRESULT RdpControl::get_TransportSettings(IMsRdpClientTransportSettings** settings) noexcept {
    return HandOut(core_->OnThread(), settings ? NewTransportSettings() : nullptr, settings);
}
HRESULT RdpControl::get_RemoteProgram(IMsRdpClientRemoteProgram** program) noexcept {
    return HandOut(core_->OnThread(), program ? NewRemoteProgram() : nullptr, program);
}
HRESULT RdpControl::get_MsRdpClientShell(IMsRdpClientShell** shell) noexcept {
    return HandOut(core_->OnThread(), shell ? NewClientShell() : nullptr, shell);
}
HRESULT RdpControl::get_DeviceCollection(IMsRdpDeviceCollection** devices) noexcept {
    return HandOut(core_->OnThread(), devices ? NewDeviceCollection(core_) : nullptr, devices);
}
HRESULT RdpControl::get_DriveCollection(IMsRdpDriveCollection** drives) noexcept {
    return HandOut(core_->OnThread(), drives ? NewDriveCollection(core_) : nullptr, drives);
}
HRESULT RdpControl::get_CameraRedirConfigCollection(IMsRdpCameraRedirConfigCollection** cameras) noexcept {
    return HandOut(core_->OnThread(), cameras ? NewCameraCollection() : nullptr, cameras);
}
HRESULT RdpControl::get_ClipboardRedirectionSettings(IMsRdpClipboardRedirectionSettings** clipboard) noexcept {
    return HandOut(core_->OnThread(), clipboard ? NewClipboardSettings() : nullptr, clipboard);
}

// ---- Non-scriptable properties ----

HRESULT RdpControl::put_ConnectionBarText(BSTR text) noexcept {
    return PutText(*core_, Surface::NonScriptable, L"ConnectionBarText", text);
}
HRESULT RdpControl::get_ConnectionBarText(BSTR* text) noexcept {
    return GetText(*core_, Surface::NonScriptable, L"ConnectionBarText", text);
}
HRESULT RdpControl::put_EnableCredSspSupport(VARIANT_BOOL enable) noexcept {
    return PutBool(*core_, Surface::NonScriptable, L"EnableCredSspSupport", enable);
}
HRESULT RdpControl::get_EnableCredSspSupport(VARIANT_BOOL* enable) noexcept {
    return GetBool(*core_, Surface::NonScriptable, L"EnableCredSspSupport", enable);
}
HRESULT RdpControl::put_NegotiateSecurityLayer(VARIANT_BOOL negotiate) noexcept {
    return PutBool(*core_, Surface::NonScriptable, L"NegotiateSecurityLayer", negotiate);
}
HRESULT RdpControl::get_NegotiateSecurityLayer(VARIANT_BOOL* negotiate) noexcept {
    return GetBool(*core_, Surface::NonScriptable, L"NegotiateSecurityLayer", negotiate);
}
HRESULT RdpControl::put_RedirectDynamicDrives(VARIANT_BOOL redirect) noexcept {
    return PutBool(*core_, Surface::NonScriptable, L"RedirectDynamicDrives", redirect);
}
HRESULT RdpControl::get_RedirectDynamicDrives(VARIANT_BOOL* redirect) noexcept {
    return GetBool(*core_, Surface::NonScriptable, L"RedirectDynamicDrives", redirect);
}
HRESULT RdpControl::put_RedirectDynamicDevices(VARIANT_BOOL redirect) noexcept {
    return PutBool(*core_, Surface::NonScriptable, L"RedirectDynamicDevices", redirect);
}
HRESULT RdpControl::get_RedirectDynamicDevices(VARIANT_BOOL* redirect) noexcept {
    return GetBool(*core_, Surface::NonScriptable, L"RedirectDynamicDevices", redirect);
}

// ---- Named properties ----

HRESULT RdpControl::put_Property(BSTR name, VARIANT* value) noexcept {
    // Fits the variant to the property's kind and leaves the verdict to SettingStore::Put, which
    // also records refused values. DesktopScaleFactor is unsigned: VT_I4 150 becomes unsigned 150
    // and passes the checks, while VT_I4 -1 stays signed and is refused because the kinds differ.
    if (!name || !value) return E_INVALIDARG;
    if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
    try {
        std::wstring key(name, SysStringLen(name));
        auto converted = FromVariant(*value);
        // A non-negative signed number is taken for an unsigned property, as automation converts it.
        auto current = core_->Settings.Current(key);
        if (converted && current && std::holds_alternative<std::uint32_t>(*current)) {
            if (const auto* number = std::get_if<std::int32_t>(&*converted); number && *number >= 0)
                converted = SettingValue(static_cast<std::uint32_t>(*number));
        }
        // A value of a kind no named property takes is refused like a wrong one.
        return core_->Settings.Put(Surface::Extended, key, converted ? *converted : SettingValue(std::wstring()));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT RdpControl::get_Property(BSTR name, VARIANT* value) noexcept {
    if (!name || !value) return E_INVALIDARG;
    if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
    try {
        SettingValue current;
        HRESULT result = core_->Settings.Get(Surface::Extended, std::wstring(name, SysStringLen(name)), current);
        if (FAILED(result)) return result;
        // VariantInit frees nothing, so a caller that reuses a variant must clear it first. A
        // failed Get returns earlier and leaves the caller's variant as it was.
        VariantInit(value);
        if (const auto* flag = std::get_if<bool>(&current)) {
            value->vt = VT_BOOL;
            value->boolVal = *flag ? VARIANT_TRUE : VARIANT_FALSE;
        } else if (const auto* number = std::get_if<std::uint32_t>(&current)) {
            value->vt = VT_UI4;
            value->ulVal = *number;
        } else if (const auto* signedNumber = std::get_if<std::int32_t>(&current)) {
            value->vt = VT_I4;
            value->lVal = *signedNumber;
        } else {
            const auto& text = std::get<std::wstring>(current);
            // The tag is set only after the allocation succeeds, so on E_OUTOFMEMORY the variant
            // stays VT_EMPTY and clearing it touches no string.
            value->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (!value->bstrVal) return E_OUTOFMEMORY;
            value->vt = VT_BSTR;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// ---- Connection point ----

HRESULT RdpControl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) noexcept {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != DIID_IMsTscAxEvents) return CONNECT_E_NOCONNECTION;
    point_->AddRef();
    *point = point_;
    return S_OK;
}

// ---- Hosting ----

HRESULT RdpControl::CreateWindowIn(HWND host) noexcept {
    // Members change only once the new window exists, so a failure leaves the control with its old
    // window, host and size.
    if (!RegisterControlWindowClass()) return HRESULT_FROM_WIN32(GetLastError());
    RECT client{};
    GetClientRect(host, &client);
    HWND window = nullptr;
    try {
        // The creation parameter travels as a void pointer, so it must be read back as
        // IMsRdpClient*, the type cast to here; another base could have another address. Window
        // procedures run inside this call, hence the catch.
        window = CreateWindowExW(0, ControlWindowClassName, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                 client.right - client.left, client.bottom - client.top, host, nullptr, nullptr,
                                 static_cast<IMsRdpClient*>(this));
    } catch (...) {
        return E_FAIL;
    }
    if (!window) return HRESULT_FROM_WIN32(GetLastError());
    // window_ is switched before the old window goes, so a WindowDestroyed call for the old handle
    // no longer matches and returns early. In the other order, a mere move between hosts would end
    // the session.
    HWND old = std::exchange(window_, window);
    host_ = host;
    width_ = client.right - client.left;
    height_ = client.bottom - client.top;
    if (old) Quietly([&] { DestroyWindow(old); });
    // There is no Detach before this, as it would drop the items still pending; they are announced
    // to the new window instead.
    mailbox_->Attach(window_);
    return S_OK;
}

void RdpControl::DestroyOwnWindow() noexcept {
    // Clearing window_ first keeps WindowDestroyed from acting on this teardown, so ending the
    // session stays with the caller, as in LeaveHostWindow.
    HWND window = std::exchange(window_, nullptr);
    mailbox_->Detach();
    if (window) Quietly([&] { DestroyWindow(window); });
}

HRESULT RdpControl::SetHostWindow(HWND window) noexcept {
    if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
    if (!IsWindow(window)) return E_INVALIDARG;
    if (window == host_ && window_) return S_OK;
    return CreateWindowIn(window);
}

HRESULT RdpControl::LeaveHostWindow(HWND window) noexcept {
    // A former host may report its end after the control has moved on; that must not take down the
    // window in the new host.
    if (window != host_) return S_OK;
    EndSessionQuietly();
    DestroyOwnWindow();
    host_ = nullptr;
    width_ = height_ = 0;
    return S_OK;
}

HRESULT RdpControl::OnHostSize(int width, int height) noexcept {
    width_ = width;
    height_ = height;
    // MoveWindow can send size messages before it returns, so the new size is stored first.
    if (window_) Quietly([&] { MoveWindow(window_, 0, 0, width, height, TRUE); });
    return S_OK;
}

HRESULT RdpControl::OnHostFocus() noexcept {
    if (window_) Quietly([&] { SetFocus(window_); });
    return S_OK;
}

void RdpControl::WindowDestroyed(HWND window) noexcept {
    // Only the loss of the current window counts. Its screen source is withdrawn while window_
    // still has the handle, and the session ends quietly because no window is left to carry a
    // notification.
    if (window != window_) return;
    PublishScreenSource(window_, std::nullopt);
    window_ = nullptr;
    mailbox_->Detach();
    EndSessionQuietly();
    host_ = nullptr;
}

void RdpControl::RunMailItem() {
    auto item = mailbox_->Take();
    if (!item) return;
    try {
        (*item)(*this);
    } catch (...) {
        // Out of memory while telling the subscribers: the notification is lost, the control stays.
        platform::TraceSwallowed("telling the control's subscribers");
    }
}

}  // namespace platform::rdp
