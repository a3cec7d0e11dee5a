/*
 * One object answers for the client, its settings, its collections and its connection point, all
 * under a single reference count, so a test finds the whole exchange with the window in one place.
 * Register() has to run before the window creates its control; `last` then leads the test to the
 * newest one. A setting is logged first, then checked against `refused`, and stored for the
 * getters only if it is accepted. Notifications go the other way: Advise() stores the subscriber
 * and Fire() calls it directly. The last Release() deletes the object together with its log, so a
 * test that still wants to read it must hold a reference.
 */
#pragma once
// A stand-in for the Remote Desktop control that writes down every setting in the order it
// was made, can refuse any of them, and fires notifications on request. Registered as the
// control's class for the life of a test, so RdpClient::Create finds it.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <combaseapi.h>
#include <mstscax.h>

#include "support/Text.h"

namespace window_test {

// The one set of IUnknown methods below overrides those of every base, so a reference taken
// through one interface can be released through another. Construction and destruction are private:
// Register() makes a control and Release() ends it.
class FakeRdpControl final : public IMsRdpClient,
                             public IMsRdpClientSecuredSettings,
                             public IMsRdpClientAdvancedSettings,
                             public IMsRdpClientTransportSettings,
                             public IMsRdpClientRemoteProgram,
                             public IMsRdpClientShell,
                             public IMsRdpClientSessionInfo,
                             public IMsRdpExtendedSettings,
                             public IMsRdpClientNonScriptable,
                             public IMsRdpDriveCollection,
                             public IMsRdpDeviceCollection,
                             public IMsRdpCameraRedirConfigCollection,
                             public IMsRdpClipboardRedirectionSettings,
                             public IConnectionPointContainer,
                             public IConnectionPoint {
public:
    // Lives by value in `drives` and is not reference counted. Callers get pointers into that
    // vector, so a test must not add or remove drives while the window may still hold one.
    struct Drive final : IMsRdpDrive {
        ULONG letterIndex = 0;
        bool fails = false;  // every call of this drive fails
        bool redirected = false;
        HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
            if (iid == __uuidof(IUnknown) || iid == __uuidof(IMsRdpDrive)) {
                *object = static_cast<IMsRdpDrive*>(this);
                return S_OK;
            }
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // Fixed answers: the vector decides how long a drive lives, so a Release() must never
        // delete it.
        ULONG AddRef() noexcept override { return 2; }
        ULONG Release() noexcept override { return 1; }
        HRESULT get_Name(BSTR* name) noexcept override {
            // Index 0 gives "A:" and index 2 gives "C:". The string is newly allocated and the
            // caller has to free it.
            wchar_t text[] = {static_cast<wchar_t>(L'A' + letterIndex), L':', 0};
            *name = SysAllocString(text);
            return S_OK;
        }
        HRESULT get_DriveLetterIndex(ULONG* index) noexcept override {
            // Checked before the out parameter is written, so a failing drive leaves the caller's
            // value as it was.
            if (fails) return E_FAIL;
            *index = letterIndex;
            return S_OK;
        }
        HRESULT put_RedirectionState(VARIANT_BOOL value) noexcept override {
            if (fails) return E_FAIL;
            // Any value but zero counts as true; VARIANT_TRUE itself is -1.
            redirected = value != VARIANT_FALSE;
            return S_OK;
        }
        HRESULT get_RedirectionState(VARIANT_BOOL* value) noexcept override {
            *value = redirected ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    };

    // Follows the same lifetime rule as Drive: the objects belong to `devices`, and their
    // reference counts mean nothing.
    struct Device final : IMsRdpDevice {
        std::wstring id;
        bool redirected = false;
        HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
            if (iid == __uuidof(IUnknown) || iid == __uuidof(IMsRdpDevice)) {
                *object = static_cast<IMsRdpDevice*>(this);
                return S_OK;
            }
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG AddRef() noexcept override { return 2; }
        ULONG Release() noexcept override { return 1; }
        HRESULT get_DeviceInstanceId(BSTR* value) noexcept override {
            *value = SysAllocString(id.c_str());
            return S_OK;
        }
        // The name and the description are both the instance id, so a test has only one string to
        // set.
        HRESULT get_FriendlyName(BSTR* value) noexcept override { return get_DeviceInstanceId(value); }
        HRESULT get_DeviceDescription(BSTR* value) noexcept override { return get_DeviceInstanceId(value); }
        HRESULT put_RedirectionState(VARIANT_BOOL value) noexcept override {
            redirected = value != VARIANT_FALSE;
            return S_OK;
        }
        HRESULT get_RedirectionState(VARIANT_BOOL* value) noexcept override {
            *value = redirected ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    };

    // The last control created, for the test to look at.
    static FakeRdpControl* last;

    // Registers the class; every CoCreateInstance makes a new control.
    static void Register() {
        platform::com::RegisterClass(CLSID_MsRdpClient, [](REFIID iid, void** object) -> HRESULT {
            auto* control = new FakeRdpControl();
            // A copy, so later changes to `refusedByNew` leave this control alone. It is in place
            // before the caller gets the pointer, so even the first setting can be refused.
            control->refused = refusedByNew;
            // Set before the query: if that fails, the Release() below deletes the control and
            // also clears this pointer.
            last = control;
            HRESULT status = control->QueryInterface(iid, object);
            // Gives up the reference the control was born with. On success the count goes 1, 2, 1
            // and the caller owns what is left; on failure it goes from 1 to 0 and the control is
            // gone.
            control->Release();
            return status;
        });
    }

    // ---- What the test looks at and sets ----
    std::vector<std::string> log;                      // "Name=value" for every put, in order, refused ones too
    std::set<std::string> refused;                     // puts of these names fail with E_FAIL
    static inline std::set<std::string> refusedByNew;  // what each control made from now on refuses
    HRESULT sessionUpdateResult = S_OK;                // the answer of UpdateSessionDisplaySettings
    // Booleans are stored as they were passed, so true is -1 here and in the log.
    std::map<std::string, LONG> numbers;               // current values of numeric and boolean settings
    std::map<std::string, std::wstring> texts;         // current values of text settings
    std::vector<Drive> drives;
    std::vector<Device> devices;
    // Makes get_DriveCount fail, so the drives cannot be counted at all; Drive::fails breaks a
    // single drive instead.
    bool drivesFail = false;
    // Holds a reference that Advise() got from the subscriber; Unadvise() or the destructor
    // releases it.
    IDispatch* sink = nullptr;
    DWORD cookie = 0;
    int connects = 0;
    int disconnects = 0;
    // One entry for each call, with the seven arguments in declaration order, including calls that
    // are answered with a failure.
    std::vector<std::vector<ULONG>> sessionUpdates;

    // The index in the log of the first entry starting with `prefix`, or -1.
    int IndexOf(const std::string& prefix) const {
        // Only the start of an entry is compared, so a short prefix can hit a longer name:
        // "Connect" also finds "ConnectionBarText=...". Use Logged() to match a whole entry.
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    }
    bool Logged(const std::string& entry) const {
        // "DesktopWidth=128" does not match an entry "DesktopWidth=1280", as it would with
        // IndexOf().
        for (const auto& line : log)
            if (line == entry) return true;
        return false;
    }

    // Fires a notification; `arguments` in declaration order.
    void Fire(DISPID id, std::vector<VARIANT> arguments = {}) {
        // Before Advise() and after Unadvise() there is nobody to tell, and the notification is
        // dropped.
        if (!sink) return;
        // IDispatch takes its arguments last to first: {1024, 768} is passed as 768 at index 0 and
        // 1024 at index 1. The copy is shallow, so a by-reference argument still points at the
        // test's own variable.
        std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
        DISPPARAMS parameters{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()),
                              0};
        // A direct call, so the subscriber has handled the notification when Fire() returns. The
        // handler may let go of this control, so nothing here touches a member afterwards.
        sink->Invoke(id, __uuidof(IUnknown), 0, DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr);
    }

    // ---- IUnknown, IDispatch ----
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        // IUnknown has to give the same pointer every time, because COM compares objects by it.
        // The secured, advanced and transport settings are not offered here; they are reached
        // through the client's getters.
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
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // One reference for whichever interface was chosen above; the failing branch has already
        // returned without one.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() noexcept override { return ++references_; }
    ULONG Release() noexcept override {
        // Kept in a local because the member no longer exists once the object is deleted.
        ULONG left = --references_;
        if (left == 0) {
            // A newer control may have taken the pointer already; in that case it stays.
            if (last == this) last = nullptr;
            delete this;
        }
        return left;
    }
    HRESULT GetTypeInfoCount(UINT* count) noexcept override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept override {
        return E_NOTIMPL;
    }

    // ---- Client ----
    HRESULT put_Server(BSTR value) noexcept override { return PutText("Server", value); }
    HRESULT get_Server(BSTR* value) noexcept override { return GetText("Server", value); }
    HRESULT put_DesktopWidth(LONG value) noexcept override { return Put("DesktopWidth", value); }
    HRESULT get_DesktopWidth(LONG* value) noexcept override { return Get("DesktopWidth", value); }
    HRESULT put_DesktopHeight(LONG value) noexcept override { return Put("DesktopHeight", value); }
    HRESULT get_DesktopHeight(LONG* value) noexcept override { return Get("DesktopHeight", value); }
    // VARIANT_TRUE widens to -1, so switching full screen on is logged as "FullScreen=-1".
    HRESULT put_FullScreen(VARIANT_BOOL value) noexcept override { return Put("FullScreen", value); }
    HRESULT get_FullScreen(VARIANT_BOOL* value) noexcept override { return GetBool("FullScreen", value); }
    // Worked out from the two counters: one Connect() and no Disconnect() give 1, one of each
    // gives 0. Firing OnDisconnected does not change it, since only a call to Disconnect() is
    // counted.
    HRESULT get_Connected(SHORT* state) noexcept override {
        *state = connects > disconnects ? 1 : 0;
        return S_OK;
    }
    HRESULT get_SecuredSettings(IMsRdpClientSecuredSettings** value) noexcept override { return Hand(value); }
    HRESULT get_AdvancedSettings(IMsRdpClientAdvancedSettings** value) noexcept override { return Hand(value); }
    HRESULT get_TransportSettings(IMsRdpClientTransportSettings** value) noexcept override { return Hand(value); }
    HRESULT get_RemoteProgram(IMsRdpClientRemoteProgram** value) noexcept override { return Hand(value); }
    HRESULT get_MsRdpClientShell(IMsRdpClientShell** value) noexcept override { return Hand(value); }
    HRESULT Connect() noexcept override {
        // Shares the log with the settings, so a test can see which of them were made before
        // connecting.
        log.push_back("Connect");
        ++connects;
        return S_OK;
    }
    HRESULT Disconnect() noexcept override {
        // Only counted: it does not enter the log and sends no notification. The test fires
        // OnDisconnected itself, and so can look at the time in between.
        ++disconnects;
        return S_OK;
    }
    HRESULT UpdateSessionDisplaySettings(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e, ULONG f,
                                         ULONG g) noexcept override {
        // Recorded before the answer is given, so a test can count refused requests too.
        sessionUpdates.push_back({a, b, c, d, e, f, g});
        return sessionUpdateResult;
    }

    // ---- Secured ----
    HRESULT put_KeyboardHookMode(LONG value) noexcept override { return Put("KeyboardHookMode", value); }
    HRESULT get_KeyboardHookMode(LONG* value) noexcept override { return Get("KeyboardHookMode", value); }
    HRESULT put_AudioRedirectionMode(LONG value) noexcept override { return Put("AudioRedirectionMode", value); }
    HRESULT get_AudioRedirectionMode(LONG* value) noexcept override { return Get("AudioRedirectionMode", value); }
    HRESULT put_PCB(BSTR value) noexcept override { return PutText("PCB", value); }
    HRESULT get_PCB(BSTR* value) noexcept override { return GetText("PCB", value); }

    // ---- Advanced ----
#define FAKE_BOOL(Name)                                                                    \
    HRESULT put_##Name(VARIANT_BOOL value) noexcept override { return Put(#Name, value); } \
    HRESULT get_##Name(VARIANT_BOOL* value) noexcept override { return GetBool(#Name, value); }
// The stringized name serves as log name, as key in `numbers` and as the name to put in `refused`,
// so the three cannot drift apart. Booleans need the separate macro above because their getter has
// another pointer type.
#define FAKE_LONG(Name)                                                            \
    HRESULT put_##Name(LONG value) noexcept override { return Put(#Name, value); } \
    HRESULT get_##Name(LONG* value) noexcept override { return Get(#Name, value); }
    FAKE_BOOL(EnableAutoReconnect)
    FAKE_BOOL(RelativeMouseMode)
    HRESULT put_AuthenticationServiceClass(BSTR value) noexcept override {
        return PutText("AuthenticationServiceClass", value);
    }
    HRESULT get_AuthenticationServiceClass(BSTR* value) noexcept override {
        return GetText("AuthenticationServiceClass", value);
    }
    HRESULT put_AuthenticationLevel(UINT value) noexcept override {
        // Converted because `numbers` holds only LONG values; the getter converts back.
        return Put("AuthenticationLevel", static_cast<LONG>(value));
    }
    HRESULT get_AuthenticationLevel(UINT* value) noexcept override {
        // Get() writes a LONG, so the value passes through a local before it is stored as UINT.
        LONG current = 0;
        HRESULT status = Get("AuthenticationLevel", &current);
        *value = static_cast<UINT>(current);
        return status;
    }
    FAKE_LONG(ContainerHandledFullScreen)
    FAKE_LONG(PerformanceFlags)
    FAKE_BOOL(GrabFocusOnConnect)
    FAKE_LONG(RDPPort)
    FAKE_LONG(minInputSendInterval)
    FAKE_LONG(HotKeyFullScreen)
    FAKE_LONG(HotKeyCtrlEsc)
    FAKE_LONG(HotKeyAltEsc)
    FAKE_LONG(HotKeyAltTab)
    FAKE_LONG(HotKeyAltShiftTab)
    FAKE_LONG(HotKeyAltSpace)
    FAKE_LONG(HotKeyCtrlAltDel)
    FAKE_LONG(HotKeyFocusReleaseLeft)
    FAKE_LONG(HotKeyFocusReleaseRight)
    FAKE_BOOL(AudioCaptureRedirectionMode)
    FAKE_BOOL(RedirectDrives)
    FAKE_BOOL(RedirectPrinters)
    FAKE_BOOL(RedirectPorts)
    FAKE_BOOL(RedirectSmartCards)
    FAKE_BOOL(RedirectClipboard)
    FAKE_BOOL(RedirectDevices)
    FAKE_BOOL(RedirectPOSDevices)

    // ---- Non-scriptable ----
    HRESULT put_ConnectionBarText(BSTR value) noexcept override { return PutText("ConnectionBarText", value); }
    HRESULT get_ConnectionBarText(BSTR* value) noexcept override { return GetText("ConnectionBarText", value); }
    FAKE_BOOL(EnableCredSspSupport)
    FAKE_BOOL(NegotiateSecurityLayer)
    FAKE_BOOL(RedirectDynamicDrives)
    FAKE_BOOL(RedirectDynamicDevices)
#undef FAKE_BOOL
#undef FAKE_LONG
    HRESULT get_DeviceCollection(IMsRdpDeviceCollection** value) noexcept override { return Hand(value); }
    HRESULT get_DriveCollection(IMsRdpDriveCollection** value) noexcept override { return Hand(value); }
    HRESULT get_CameraRedirConfigCollection(IMsRdpCameraRedirConfigCollection** value) noexcept override {
        return Hand(value);
    }
    HRESULT get_ClipboardRedirectionSettings(IMsRdpClipboardRedirectionSettings** value) noexcept override {
        return Hand(value);
    }

    // ---- Extended ----
    HRESULT put_Property(BSTR name, VARIANT* value) noexcept override {
        std::string key = WideToUtf8(name);
        // Booleans are written as "true" or "false", unlike the -1 and 0 of Put(), and VT_UI4 in
        // decimal. Any other type shows only its number: a VT_BSTR, which is 8, becomes "vt8".
        std::string text = value->vt == VT_BOOL  ? (value->boolVal ? "true" : "false")
                           : value->vt == VT_UI4 ? std::to_string(value->ulVal)
                                                 : "vt" + std::to_string(value->vt);
        log.push_back(key + "=" + text);
        // A refused property keeps its log entry but not its value, as in Put().
        if (refused.count(key)) return E_FAIL;
        // A plain structure copy, which is enough for booleans and numbers because they hold their
        // value in the VARIANT itself.
        extended[key] = *value;
        return S_OK;
    }
    HRESULT get_Property(BSTR name, VARIANT* value) noexcept override {
        auto found = extended.find(WideToUtf8(name));
        // A property that was never accepted is an error here, whereas Get() answers 0 for an
        // unknown setting.
        if (found == extended.end()) return E_INVALIDARG;
        *value = found->second;
        return S_OK;
    }
    // Accepted properties under their UTF-8 names, for get_Property and for tests to read.
    std::map<std::string, VARIANT> extended;

    // ---- Drives and devices ----
    HRESULT RescanDrives(VARIANT_BOOL) noexcept override { return S_OK; }
    HRESULT get_DriveByIndex(ULONG index, IMsRdpDrive** drive) noexcept override {
        // Valid indexes run from 0 to size - 1, so an empty list refuses every index.
        if (index >= drives.size()) return E_INVALIDARG;
        *drive = &drives[index];
        return S_OK;
    }
    HRESULT get_DriveCount(ULONG* count) noexcept override {
        if (drivesFail) return E_FAIL;
        *count = static_cast<ULONG>(drives.size());
        return S_OK;
    }
    HRESULT RescanDevices(VARIANT_BOOL) noexcept override { return S_OK; }
    HRESULT get_DeviceByIndex(ULONG index, IMsRdpDevice** device) noexcept override {
        if (index >= devices.size()) return E_INVALIDARG;
        *device = &devices[index];
        return S_OK;
    }
    HRESULT get_DeviceById(BSTR, IMsRdpDevice**) noexcept override { return E_NOTIMPL; }
    HRESULT get_DeviceCount(ULONG* count) noexcept override {
        *count = static_cast<ULONG>(devices.size());
        return S_OK;
    }

    // ---- Connection point ----
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) noexcept override {
        // Events are offered for this one interface; asking for another finds no connection point.
        if (!(iid == DIID_IMsTscAxEvents)) return CONNECT_E_NOCONNECTION;
        return Hand(point);
    }
    HRESULT GetConnectionInterface(IID* iid) noexcept override {
        *iid = DIID_IMsTscAxEvents;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) noexcept override {
        return Hand(container);
    }
    HRESULT Advise(IUnknown* subscriber, DWORD* newCookie) noexcept override {
        // One subscriber at a time: a second one is turned away until the first has called
        // Unadvise().
        if (sink) return CONNECT_E_CANNOTCONNECT;
        // The query takes the reference that `sink` keeps from here on.
        HRESULT status = subscriber->QueryInterface(DIID_IMsTscAxEvents, reinterpret_cast<void**>(&sink));
        if (FAILED(status)) return status;
        *newCookie = cookie = 7;
        return S_OK;
    }
    HRESULT Unadvise(DWORD oldCookie) noexcept override {
        // A wrong cookie or a missing subscription changes nothing.
        if (!sink || oldCookie != cookie) return CONNECT_E_NOCONNECTION;
        // The pointer is cleared before the release, so a subscriber that calls back while it is
        // being released no longer finds itself connected.
        std::exchange(sink, nullptr)->Release();
        cookie = 0;
        return S_OK;
    }

private:
    FakeRdpControl() = default;
    ~FakeRdpControl() {
        // Covers a subscriber that never called Unadvise().
        if (sink) sink->Release();
    }

    template <class T>
    HRESULT Hand(T** out) noexcept {
        // The cast selects the base that belongs to T, each of which has its own address within
        // the object. A T that is not a base does not compile.
        T* value = static_cast<T*>(this);
        // The caller owns this reference and has to release it; it counts for the whole control,
        // not for the one interface.
        value->AddRef();
        *out = value;
        return S_OK;
    }
    HRESULT Put(const char* name, LONG value) noexcept {
        // Logged before the refusal is looked up, so attempts that fail show in their place in the
        // order.
        log.push_back(std::string(name) + "=" + std::to_string(value));
        // The earlier value stays. E_FAIL is 0x80004005, the code that a test expects to see on
        // the error page.
        if (refused.count(name)) return E_FAIL;
        numbers[name] = value;
        return S_OK;
    }
    // A setting that was never accepted reads as 0, and the lookup adds no entry for it.
    HRESULT Get(const char* name, LONG* value) noexcept {
        *value = numbers.count(name) ? numbers[name] : 0;
        return S_OK;
    }
    HRESULT GetBool(const char* name, VARIANT_BOOL* value) noexcept {
        LONG current = 0;
        Get(name, &current);
        *value = static_cast<VARIANT_BOOL>(current);
        return S_OK;
    }
    HRESULT PutText(const char* name, BSTR value) noexcept {
        // A BSTR carries its own length, which is used in place of a search for the terminator. A
        // null BSTR is the empty string.
        std::wstring text = value ? std::wstring(value, SysStringLen(value)) : std::wstring();
        log.push_back(std::string(name) + "=" + WideToUtf8(text));
        if (refused.count(name)) return E_FAIL;
        texts[name] = text;
        return S_OK;
    }
    // A text that was never set comes back as an empty string that the caller has to free.
    HRESULT GetText(const char* name, BSTR* value) noexcept {
        *value = SysAllocString(texts[name].c_str());
        return S_OK;
    }

    // Starts at one for the code that creates the control; Register() gives that reference up.
    ULONG references_ = 1;
};

// Being inline, the pointer is one and the same in all source files that include this header.
inline FakeRdpControl* FakeRdpControl::last = nullptr;

}  // namespace window_test
