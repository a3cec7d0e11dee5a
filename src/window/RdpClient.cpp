#include "window/RdpClient.h"

#include <atlbase.h>
#include <combaseapi.h>

#include "support/Errors.h"
#include "support/SwallowedFailure.h"
#include "support/Text.h"

namespace {

// A getter that succeeds with nothing would only fail later, far from its cause.
template <class T>
void Require(HRESULT status, const winrt::com_ptr<T>& object) {
    // The status goes first so that a real failure code is reported as itself and not hidden
    // behind E_POINTER.
    ThrowIfFailed(status);
    if (!object) throw winrt::hresult_error(E_POINTER);
}

// The interface asked for follows from the type of `target`, so the id and the pointer type cannot
// disagree.
template <class T>
void QueryRequired(IUnknown* source, winrt::com_ptr<T>& target) {
    Require(source->QueryInterface(__uuidof(T), target.put_void()), target);
}

// The argument at `position` of the declared order; automation passes them last-first.
const VARIANT* Argument(const DISPPARAMS* parameters, UINT position) noexcept {
    // A missing argument gives null, which both readers below turn into false. With two arguments,
    // position 0 reads rgvarg[1] and position 1 reads rgvarg[0]; the range check comes first
    // because the unsigned subtraction would wrap for a position past the end.
    if (!parameters || !parameters->rgvarg || position >= parameters->cArgs) return nullptr;
    return &parameters->rgvarg[parameters->cArgs - 1 - position];
}

// Accepts the integer forms listed here and does no general conversion: any other type returns
// false and leaves `out` untouched, so the caller must test the result before using the value.
bool ReadLong(const VARIANT* value, LONG& out) noexcept {
    if (!value) return false;
    switch (value->vt) {
    case VT_I4:
    case VT_INT: out = value->lVal; return true;
    case VT_UI4:
    // The bits are kept, not the magnitude: 0xFFFFFFFF comes out as -1.
    case VT_UINT: out = static_cast<LONG>(value->ulVal); return true;
    case VT_I2: out = value->iVal; return true;
    case VT_BYREF | VT_I4:
        // A by-reference argument carries a pointer to the number, which has to be tested before
        // it is followed.
        if (!value->plVal) return false;
        out = *value->plVal;
        return true;
    default: return false;
    }
}

bool ReadText(const VARIANT* value, std::wstring& out) {
    if (!value) return false;
    if (value->vt == VT_BSTR) {
        // A null BSTR is by convention an empty string, so it counts as read. The length comes
        // from the BSTR's own prefix, which keeps embedded null characters that a plain
        // wide-string copy would cut at.
        out = value->bstrVal ? std::wstring(value->bstrVal, SysStringLen(value->bstrVal)) : std::wstring();
        return true;
    }
    return false;
}

}  // namespace

// The result owns no memory, so a caller has nothing to clear.
VARIANT MakeBoolVariant(bool value) noexcept {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_BOOL;
    // Automation's true is -1, all bits set; storing a C++ true directly would give 1, which fails
    // a comparison with VARIANT_TRUE.
    variant.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return variant;
}

// The tag and the member must match: VT_UI4 with ulVal carries the full unsigned range, and like
// the boolean form it needs no clearing.
VARIANT MakeUInt32Variant(ULONG value) noexcept {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_UI4;
    variant.ulVal = value;
    return variant;
}

// Fills the members from the control outward, each step relying on an interface got earlier. A
// throw part way releases the half-filled object through `client`, so a caller gets either a
// complete client or none. COM must already be initialized on the calling thread.
winrt::com_ptr<RdpClient> RdpClient::Create() {
    winrt::com_ptr<RdpClient> client;
    // attach takes over the reference the new object starts with; adding another here would keep
    // the object from ever being freed.
    client.attach(new RdpClient());
    RdpClient& c = *client;

    Require(CoCreateInstance(CLSID_MsRdpClient, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMsRdpClient),
                             c.Control.put_void()),
            c.Control);
    Require(c.Control->get_SecuredSettings(c.SecuredSettings.put()), c.SecuredSettings);
    Require(c.Control->get_AdvancedSettings(c.AdvancedSettings.put()), c.AdvancedSettings);
    Require(c.Control->get_TransportSettings(c.TransportSettings.put()), c.TransportSettings);
    Require(c.Control->get_RemoteProgram(c.RemoteProgram.put()), c.RemoteProgram);
    Require(c.Control->get_MsRdpClientShell(c.ClientShell.put()), c.ClientShell);
    // These three are further interfaces of the control itself, so they are queried for and not
    // fetched through a property.
    QueryRequired(c.Control.get(), c.SessionInfo);
    QueryRequired(c.Control.get(), c.ExtendedSettings);
    QueryRequired(c.Control.get(), c.NonScriptableSettings);
    // The collections hang off the non-scriptable settings, so they can only be fetched once that
    // query has succeeded.
    Require(c.NonScriptableSettings->get_DeviceCollection(c.DeviceCollection.put()), c.DeviceCollection);
    Require(c.NonScriptableSettings->get_DriveCollection(c.DriveCollection.put()), c.DriveCollection);
    Require(c.NonScriptableSettings->get_CameraRedirConfigCollection(c.CameraCollection.put()), c.CameraCollection);
    Require(c.NonScriptableSettings->get_ClipboardRedirectionSettings(c.ClipboardSettings.put()), c.ClipboardSettings);
    winrt::com_ptr<IConnectionPointContainer> container;
    QueryRequired(c.Control.get(), container);
    // This only finds the place to subscribe; no notification arrives until Advise is called.
    Require(container->FindConnectionPoint(DIID_IMsTscAxEvents, c.ConnectionPoint.put()), c.ConnectionPoint);
    return client;
}

// The event interface adds no methods of its own to IDispatch, as its events are dispatch ids
// passed to Invoke, so one pointer answers all three ids. On refusal the out pointer is nulled, as
// COM requires.
HRESULT RdpClient::QueryInterface(REFIID iid, void** object) noexcept {
    if (!object) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == DIID_IMsTscAxEvents) {
        *object = static_cast<IMsTscAxEvents*>(this);
        // The pointer handed out carries its own reference, which the receiver releases.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT RdpClient::GetTypeInfoCount(UINT* count) noexcept {
    if (!count) return E_POINTER;
    *count = 0;
    // Zero means no type information is offered, which agrees with the two E_NOTIMPL answers
    // below: the control calls by known dispatch id and needs no names looked up.
    return S_OK;
}

HRESULT RdpClient::GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept { return E_NOTIMPL; }

HRESULT RdpClient::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept { return E_NOTIMPL; }

HRESULT RdpClient::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                          UINT*) noexcept {
    // A handler may release the client (the display is replaced on disconnection): it stays
    // alive until the notification is done.
    winrt::com_ptr<RdpClient> self;
    self.copy_from(this);
    try {
        LONG first = 0, second = 0;
        switch (member) {
        case MsTscAxEventId::OnConnecting: OnConnecting.Raise(); break;
        case MsTscAxEventId::OnConnected: OnConnected.Raise(); break;
        case MsTscAxEventId::OnLoginComplete: OnLoginComplete.Raise(); break;
        case MsTscAxEventId::OnDisconnected:
            if (ReadLong(Argument(parameters, 0), first)) OnDisconnected.Raise(first);
            break;
        case MsTscAxEventId::OnEnterFullScreenMode: OnEnterFullScreenMode.Raise(); break;
        case MsTscAxEventId::OnLeaveFullScreenMode: OnLeaveFullScreenMode.Raise(); break;
        case MsTscAxEventId::OnChannelReceivedData: {
            std::wstring channel, data;
            if (ReadText(Argument(parameters, 0), channel) && ReadText(Argument(parameters, 1), data))
                OnChannelReceivedData.Raise(channel, data);
            break;
        }
        case MsTscAxEventId::OnRequestGoFullScreen: OnRequestGoFullScreen.Raise(); break;
        case MsTscAxEventId::OnRequestLeaveFullScreen: OnRequestLeaveFullScreen.Raise(); break;
        case MsTscAxEventId::OnFatalError:
            if (ReadLong(Argument(parameters, 0), first)) OnFatalError.Raise(first);
            break;
        case MsTscAxEventId::OnWarning:
            if (ReadLong(Argument(parameters, 0), first)) OnWarning.Raise(first);
            break;
        case MsTscAxEventId::OnRemoteDesktopSizeChange:
            if (ReadLong(Argument(parameters, 0), first) && ReadLong(Argument(parameters, 1), second))
                OnRemoteDesktopSizeChange.Raise(first, second);
            break;
        case MsTscAxEventId::OnIdleTimeoutNotification: OnIdleTimeoutNotification.Raise(); break;
        case MsTscAxEventId::OnRequestContainerMinimize: OnRequestContainerMinimize.Raise(); break;
        case MsTscAxEventId::OnConfirmClose: {
            const VARIANT* allowClose = Argument(parameters, 0);
            if (allowClose && allowClose->vt == (VT_BYREF | VT_BOOL) && allowClose->pboolVal)
                OnConfirmClose.Raise(allowClose->pboolVal);
            break;
        }
        default: break;
        }
    } catch (...) {
        // Reading an argument ran out of memory: the notification is lost, not the control.
        TraceSwallowed("reading a notification of the control");
    }
    return S_OK;
}

// By the connection point contract the control's side holds a reference to this object, while this
// object holds the connection point. That cycle keeps the client alive until Unadvise, so dropping
// the last outside pointer is not enough. One cookie is stored, so each Advise needs its Unadvise
// before the next.
void RdpClient::Advise() {
    if (!ConnectionPoint) throw winrt::hresult_error(E_POINTER);
    ThrowIfFailed(ConnectionPoint->Advise(static_cast<IMsTscAxEvents*>(this), &AdviseCookie));
}

void RdpClient::Unadvise() {
    // Zero stands for no subscription, which makes a call before Advise, or a second call after a
    // successful one, do nothing.
    if (!ConnectionPoint || AdviseCookie == 0) return;
    DWORD cookie = AdviseCookie;
    ThrowIfFailed(ConnectionPoint->Unadvise(cookie));
    // Cleared only after success: when the call above throws, the cookie survives and Unadvise can
    // be tried again.
    AdviseCookie = 0;
}

// Control is null on an object that did not come from Create, and this call and the ones below use
// it unchecked.
void RdpClient::Connect() { ThrowIfFailed(Control->Connect()); }

void RdpClient::Disconnect() { ThrowIfFailed(Control->Disconnect()); }

void RdpClient::EnterFullScreen() { ThrowIfFailed(Control->put_FullScreen(VARIANT_TRUE)); }

void RdpClient::SetExtendedProperty(const wchar_t* name, const VARIANT& value) {
    // The property name has to be a BSTR; this one is freed on return, also when the call throws.
    ATL::CComBSTR text(name);
    // The copy is shallow: a string or object inside `value` still belongs to the caller, so the
    // copy must not be cleared here.
    VARIANT copy = value;  // the control takes the value by pointer and does not keep it
    ThrowIfFailed(ExtendedSettings->put_Property(text, &copy));
}

namespace {

// One setting: a rejected value is replaced by what the control holds.
template <class Settings, class Value>
void ApplyOne(Settings* settings, HRESULT (Settings::*put)(Value), HRESULT (Settings::*get)(Value*), Value wanted,
              const auto& readBack) {
    // An accepted value is not read back, and the record keeps what was asked for. `Value` is
    // deduced from both member pointers and from `wanted`, so the three must agree exactly;
    // callers cast to LONG or VARIANT_BOOL for that reason.
    if (SUCCEEDED((settings->*put)(wanted))) return;
    Value current{};
    ThrowIfFailed((settings->*get)(&current));
    readBack(current);
}

// std::int32_t and LONG are different types on Windows though equally wide, so the record's field
// cannot be bound directly and is converted in each direction.
template <class Settings>
void ApplyHotkey(Settings* settings, HRESULT (Settings::*put)(LONG), HRESULT (Settings::*get)(LONG*),
                 std::int32_t& key) {
    ApplyOne(settings, put, get, static_cast<LONG>(key), [&](LONG current) { key = current; });
}

// Wraps the conversion between bool and VARIANT_BOOL; on read-back any nonzero value counts as
// true, not just VARIANT_TRUE.
template <class Settings>
void ApplySwitch(Settings* settings, HRESULT (Settings::*put)(VARIANT_BOOL), HRESULT (Settings::*get)(VARIANT_BOOL*),
                 bool& value) {
    ApplyOne(settings, put, get, value ? VARIANT_TRUE : VARIANT_FALSE,
             [&](VARIANT_BOOL current) { value = current != VARIANT_FALSE; });
}

// Walks the control's drives, not the wanted list, so an entry for a drive that is absent is
// ignored. A failure to get the count leaves the function, while a failure on one drive ends only
// that pass of the loop.
void SelectDrives(IMsRdpDriveCollection* drives, const std::vector<std::string>& wanted) {
    ULONG count = 0;
    ThrowIfFailed(drives->get_DriveCount(&count));
    for (ULONG i = 0; i < count; ++i) {
        try {
            winrt::com_ptr<IMsRdpDrive> drive;
            Require(drives->get_DriveByIndex(i, drive.put()), drive);
            ULONG letterIndex = 0;
            ThrowIfFailed(drive->get_DriveLetterIndex(&letterIndex));
            // Index 0 is A and index 2 is C, code 67.
            const unsigned long letter = 'A' + static_cast<unsigned long>(letterIndex);
            for (const auto& entry : wanted) {
                // Only the first byte of an entry counts, so "C" and "C:\" both select drive C,
                // while lowercase "c" (99) does not. The unsigned cast keeps bytes above 127 from
                // turning negative before the comparison.
                if (!entry.empty() && static_cast<unsigned char>(entry[0]) == letter) {
                    ThrowIfFailed(drive->put_RedirectionState(VARIANT_TRUE));
                    break;
                }
            }
        } catch (...) {
            // Switching on one drive's redirection: a failure skips that drive; the others are still looked at.
        }
    }
}

// Same walk as for drives, but the entire instance id must match byte for byte, case included; the
// ids are converted to UTF-8 because the wanted list is kept in it.
void SelectDevices(IMsRdpDeviceCollection* devices, const std::vector<std::string>& wanted) {
    ULONG count = 0;
    ThrowIfFailed(devices->get_DeviceCount(&count));
    for (ULONG i = 0; i < count; ++i) {
        try {
            winrt::com_ptr<IMsRdpDevice> device;
            Require(devices->get_DeviceByIndex(i, device.put()), device);
            // Declared inside the loop so that each pass starts with an empty string and frees the
            // last id, even when a step throws.
            ATL::CComBSTR id;
            ThrowIfFailed(device->get_DeviceInstanceId(&id));
            const std::string text = WideToUtf8(id.str());
            for (const auto& entry : wanted) {
                if (entry == text) {
                    ThrowIfFailed(device->put_RedirectionState(VARIANT_TRUE));
                    break;
                }
            }
        } catch (...) {
            // Switching on one device's redirection: a failure skips that device, as for drives.
        }
    }
}

}  // namespace

// The settings go in one after another, and a failed read-back throws out of the sequence: those
// before it stay applied, those after it are not attempted.
void ApplyKeyboardSettings(RdpClient& client, KeyboardSettings& settings) {
    using Advanced = IMsRdpClientAdvancedSettings;
    IMsRdpClientSecuredSettings* secured = client.SecuredSettings.get();
    Advanced* advanced = client.AdvancedSettings.get();

    // The switch travels as mode 1 for on and 2 for off. On read-back only 1 counts as on, so a
    // control holding 0 also turns the record's value off.
    ApplyOne(secured, &IMsRdpClientSecuredSettings::put_KeyboardHookMode,
             &IMsRdpClientSecuredSettings::get_KeyboardHookMode,
             static_cast<LONG>(settings.RedirectKeyCombinations ? 1 : 2),
             [&](LONG mode) { settings.RedirectKeyCombinations = mode == 1; });
    ApplyHotkey(advanced, &Advanced::put_HotKeyFullScreen, &Advanced::get_HotKeyFullScreen, settings.FullScreenHotkey);
    ApplyHotkey(advanced, &Advanced::put_HotKeyCtrlEsc, &Advanced::get_HotKeyCtrlEsc, settings.CtrlEscHotkey);
    ApplyHotkey(advanced, &Advanced::put_HotKeyAltEsc, &Advanced::get_HotKeyAltEsc, settings.AltEscHotkey);
    ApplyHotkey(advanced, &Advanced::put_HotKeyAltTab, &Advanced::get_HotKeyAltTab, settings.AltTabHotkey);
    ApplyHotkey(advanced, &Advanced::put_HotKeyAltShiftTab, &Advanced::get_HotKeyAltShiftTab,
                settings.AltShiftTabHotkey);
    ApplyHotkey(advanced, &Advanced::put_HotKeyAltSpace, &Advanced::get_HotKeyAltSpace, settings.AltSpaceHotkey);
    ApplyHotkey(advanced, &Advanced::put_HotKeyCtrlAltDel, &Advanced::get_HotKeyCtrlAltDel, settings.CtrlAltDelHotkey);
    ApplyHotkey(advanced, &Advanced::put_HotKeyFocusReleaseLeft, &Advanced::get_HotKeyFocusReleaseLeft,
                settings.FocusReleaseLeftHotkey);
    ApplyHotkey(advanced, &Advanced::put_HotKeyFocusReleaseRight, &Advanced::get_HotKeyFocusReleaseRight,
                settings.FocusReleaseRightHotkey);
}

void ApplyEnhancedSessionSettings(RdpClient& client, EnhancedSessionSettings& settings) {
    using Advanced = IMsRdpClientAdvancedSettings;
    using NonScriptable = IMsRdpClientNonScriptable;
    IMsRdpClientSecuredSettings* secured = client.SecuredSettings.get();
    Advanced* advanced = client.AdvancedSettings.get();
    NonScriptable* nonScriptable = client.NonScriptableSettings.get();

    // Here 0 is on and 2 is off; if the control refuses and holds 1, the record reads off.
    ApplyOne(secured, &IMsRdpClientSecuredSettings::put_AudioRedirectionMode,
             &IMsRdpClientSecuredSettings::get_AudioRedirectionMode, static_cast<LONG>(settings.RedirectAudio ? 0 : 2),
             [&](LONG mode) { settings.RedirectAudio = mode == 0; });
    ApplySwitch(advanced, &Advanced::put_AudioCaptureRedirectionMode, &Advanced::get_AudioCaptureRedirectionMode,
                settings.RedirectAudioCapture);
    ApplySwitch(advanced, &Advanced::put_RedirectDrives, &Advanced::get_RedirectDrives, settings.RedirectDrives);
    ApplySwitch(advanced, &Advanced::put_RedirectPrinters, &Advanced::get_RedirectPrinters, settings.RedirectPrinters);
    ApplySwitch(advanced, &Advanced::put_RedirectPorts, &Advanced::get_RedirectPorts, settings.RedirectPorts);
    ApplySwitch(advanced, &Advanced::put_RedirectSmartCards, &Advanced::get_RedirectSmartCards,
                settings.RedirectSmartCards);
    ApplySwitch(advanced, &Advanced::put_RedirectClipboard, &Advanced::get_RedirectClipboard,
                settings.RedirectClipboard);
    ApplySwitch(advanced, &Advanced::put_RedirectDevices, &Advanced::get_RedirectDevices, settings.RedirectDevices);
    ApplySwitch(advanced, &Advanced::put_RedirectPOSDevices, &Advanced::get_RedirectPOSDevices,
                settings.RedirectPOSDevices);
    ApplySwitch(nonScriptable, &NonScriptable::put_RedirectDynamicDrives, &NonScriptable::get_RedirectDynamicDrives,
                settings.RedirectDynamicDrives);
    ApplySwitch(nonScriptable, &NonScriptable::put_RedirectDynamicDevices, &NonScriptable::get_RedirectDynamicDevices,
                settings.RedirectDynamicDevices);

    // Unlike the switches, the lists are not corrected: `settings.Drives` keeps its entries even
    // when a drive could not be switched on. Each list has its own handler so that trouble with
    // drives does not keep devices from being tried.
    try {
        if (client.DriveCollection) SelectDrives(client.DriveCollection.get(), settings.Drives);
    } catch (...) {
        // Reading the drive collection: its failure skips the drives; no drive is switched on.
    }
    try {
        if (client.DeviceCollection) SelectDevices(client.DeviceCollection.get(), settings.Devices);
    } catch (...) {
        // Reading the device collection: its failure skips the devices, as for drives.
    }
}
