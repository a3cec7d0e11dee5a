/*
 * Implements the COM objects through which a container reaches the control's settings and its
 * drive and device lists. A settings call passes through macro-made put_ and get_ methods to the
 * shared ControlCore under a surface and a property name, while the redirection switch of a drive
 * or device passes through PutSwitch or GetSwitch to that item's shared state. Objects that need
 * the core share ownership of it, so it lives at least as long as they do. Drive and device calls
 * are answered only on the control's thread. The New functions at the end hand the objects out as
 * interface pointers that the caller must release.
 */
#include "rdp/SettingsObjects.h"

#include <new>

namespace platform::rdp {

namespace {

// One name makes both accessors and the key of the setting: KeyboardHookMode becomes
// put_KeyboardHookMode, get_KeyboardHookMode and L"KeyboardHookMode". The spelling must therefore
// match both the interface and the settings store, which refuses a name its surface does not have.
// The class using the macro must have a member called core_.
#define KIVOTOS_BOOL_PROPERTY(surface, name)                                                                        \
    HRESULT put_##name(VARIANT_BOOL value) noexcept override { return PutBool(*core_, surface, L## #name, value); } \
    HRESULT get_##name(VARIANT_BOOL* value) noexcept override { return GetBool(*core_, surface, L## #name, value); }
#define KIVOTOS_LONG_PROPERTY(surface, name)                                                                \
    HRESULT put_##name(LONG value) noexcept override { return PutLong(*core_, surface, L## #name, value); } \
    HRESULT get_##name(LONG* value) noexcept override { return GetLong(*core_, surface, L## #name, value); }
#define KIVOTOS_UNSIGNED_PROPERTY(surface, name)                                                                \
    HRESULT put_##name(UINT value) noexcept override { return PutUnsigned(*core_, surface, L## #name, value); } \
    HRESULT get_##name(UINT* value) noexcept override { return GetUnsigned(*core_, surface, L## #name, value); }
// Text crosses the interface as BSTR, unlike the plain values of the other three macros, so a
// getter hands out a string instead of filling in a number.
#define KIVOTOS_TEXT_PROPERTY(surface, name)                                                                \
    HRESULT put_##name(BSTR value) noexcept override { return PutText(*core_, surface, L## #name, value); } \
    HRESULT get_##name(BSTR* value) noexcept override { return GetText(*core_, surface, L## #name, value); }

// Holds no values itself: two of these objects over the same core read and write the same
// settings.
class SecuredSettings final : public DispatchObject<IMsRdpClientSecuredSettings> {
public:
    explicit SecuredSettings(std::shared_ptr<ControlCore> core) : core_(std::move(core)) {}
    KIVOTOS_LONG_PROPERTY(Surface::Secured, KeyboardHookMode)
    KIVOTOS_LONG_PROPERTY(Surface::Secured, AudioRedirectionMode)
    KIVOTOS_TEXT_PROPERTY(Surface::Secured, PCB)

private:
    std::shared_ptr<ControlCore> core_;
};

// The macro chosen for a property fixes its type at the interface. ContainerHandledFullScreen is a
// LONG although it reads like a switch, and AudioCaptureRedirectionMode is a VARIANT_BOOL although
// it reads like a number; changing the macro would no longer override the interface's method.
class AdvancedSettings final : public DispatchObject<IMsRdpClientAdvancedSettings> {
public:
    explicit AdvancedSettings(std::shared_ptr<ControlCore> core) : core_(std::move(core)) {}
    KIVOTOS_BOOL_PROPERTY(Surface::Advanced, EnableAutoReconnect)
    KIVOTOS_BOOL_PROPERTY(Surface::Advanced, RelativeMouseMode)
    KIVOTOS_TEXT_PROPERTY(Surface::Advanced, AuthenticationServiceClass)
    KIVOTOS_UNSIGNED_PROPERTY(Surface::Advanced, AuthenticationLevel)
    KIVOTOS_LONG_PROPERTY(Surface::Advanced, ContainerHandledFullScreen)
    KIVOTOS_LONG_PROPERTY(Surface::Advanced, PerformanceFlags)
    KIVOTOS_BOOL_PROPERTY(Surface::Advanced, GrabFocusOnConnect)
    KIVOTOS_LONG_PROPERTY(Surface::Advanced, RDPPort)
    KIVOTOS_LONG_PROPERTY(Surface::Advanced, minInputSendInterval)
    KIVOTOS_LONG_PROPERTY(Surface::Advanced, HotKeyFullScreen)
    KIVOTOS_LONG_PROPERTY(Surface::Advanced, HotKeyCtrlEsc)
    KIVOTOS_LONG_PROPERTY(Surface::Advanced, HotKeyAltEsc)
    KIVOTOS_LONG_PROPERTY(Surface::Advanced, HotKeyAltTab)
    KIVOTOS_LONG_PROPERTY(Surface::Advanced, HotKeyAltShiftTab)
    KIVOTOS_LONG_PROPERTY(Surface::Advanced, HotKeyAltSpace)
    KIVOTOS_LONG_PROPERTY(Surface::Advanced, HotKeyCtrlAltDel)
    KIVOTOS_LONG_PROPERTY(Surface::Advanced, HotKeyFocusReleaseLeft)
    KIVOTOS_LONG_PROPERTY(Surface::Advanced, HotKeyFocusReleaseRight)
    KIVOTOS_BOOL_PROPERTY(Surface::Advanced, AudioCaptureRedirectionMode)
    KIVOTOS_BOOL_PROPERTY(Surface::Advanced, RedirectDrives)
    KIVOTOS_BOOL_PROPERTY(Surface::Advanced, RedirectPrinters)
    KIVOTOS_BOOL_PROPERTY(Surface::Advanced, RedirectPorts)
    KIVOTOS_BOOL_PROPERTY(Surface::Advanced, RedirectSmartCards)
    KIVOTOS_BOOL_PROPERTY(Surface::Advanced, RedirectClipboard)
    KIVOTOS_BOOL_PROPERTY(Surface::Advanced, RedirectDevices)
    KIVOTOS_BOOL_PROPERTY(Surface::Advanced, RedirectPOSDevices)

private:
    std::shared_ptr<ControlCore> core_;
};

// Complete with what DispatchObject supplies: a container can obtain and hold it, but calls by
// name through IDispatch are refused. It has no core and so needs no control to be created.
class TransportSettings final : public DispatchObject<IMsRdpClientTransportSettings> {};
class RemoteProgram final : public DispatchObject<IMsRdpClientRemoteProgram> {};
class ClientShell final : public DispatchObject<IMsRdpClientShell> {};
// Built on SingleInterfaceObject directly, so it gets none of the IDispatch answers that the
// classes above inherit.
class CameraCollection final : public SingleInterfaceObject<IMsRdpCameraRedirConfigCollection> {};
class ClipboardSettings final : public SingleInterfaceObject<IMsRdpClipboardRedirectionSettings> {};

// A switch of a drive or a device: recorded and failing like the settings, by the item's name.
HRESULT PutSwitch(ControlCore& core, Surface surface, const std::wstring& name, bool& target,
                  VARIANT_BOOL value) noexcept {
    // Comes first, so a call from the wrong thread neither uses up a failure meant for a later
    // write nor leaves a record.
    if (!core.OnThread()) return RPC_E_WRONG_THREAD;
    try {
        HRESULT result = TakeSettingFailure(name, false);
        // Any value other than VARIANT_FALSE switches on: a caller passing 1 stores true and later
        // reads back VARIANT_TRUE, which is -1. After an injected failure the switch keeps its old
        // value.
        if (SUCCEEDED(result)) target = value != VARIANT_FALSE;
        // A refused write is recorded as well, with the value that was asked for and the failure
        // it got.
        core.Settings.Record(surface, name, value != VARIANT_FALSE, result);
        return result;
    } catch (const std::bad_alloc&) {
        // The callers are noexcept COM methods, so running out of memory has to become a result
        // here; an exception leaving such a method would end the process.
        return E_OUTOFMEMORY;
    }
}

HRESULT GetSwitch(ControlCore& core, const std::wstring& name, bool value, VARIANT_BOOL* out) noexcept {
    if (!out) return E_POINTER;
    if (!core.OnThread()) return RPC_E_WRONG_THREAD;
    // Passing true takes only a failure meant for a read. On this path `out` is left unwritten, so
    // a caller may use it only after success.
    if (HRESULT failure = TakeSettingFailure(name, true); FAILED(failure)) return failure;
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// The letter with a colon, such as C:, is the name under which a drive's switch is recorded and
// its failures are looked up.
std::wstring DriveKey(const DriveState& drive) { return std::wstring(1, drive.Letter) + L":"; }

// Shares ownership of the drive's state as well as of the core, so the object stays usable even
// when the core's list no longer holds that drive.
class Drive final : public SingleInterfaceObject<IMsRdpDrive> {
public:
    Drive(std::shared_ptr<ControlCore> core, std::shared_ptr<DriveState> drive)
        : core_(std::move(core)), drive_(std::move(drive)) {}
    HRESULT get_Name(BSTR* name) noexcept override {
        if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
        return ReturnText(drive_->Name, name);
    }
    // Counts letters from zero: A gives 0, C gives 2. This is the place in the alphabet, not the
    // drive's index in the collection.
    HRESULT get_DriveLetterIndex(ULONG* index) noexcept override {
        if (!index) return E_POINTER;
        if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
        *index = static_cast<ULONG>(drive_->Letter - L'A');
        return S_OK;
    }
    HRESULT put_RedirectionState(VARIANT_BOOL redirect) noexcept override {
        // DriveKey builds a string before PutSwitch is entered, so its allocation is outside the
        // try block there and needs this one.
        try {
            return PutSwitch(*core_, Surface::Drive, DriveKey(*drive_), drive_->Redirected, redirect);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT get_RedirectionState(VARIANT_BOOL* redirect) noexcept override {
        try {
            return GetSwitch(*core_, DriveKey(*drive_), drive_->Redirected, redirect);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    std::shared_ptr<ControlCore> core_;
    std::shared_ptr<DriveState> drive_;
};

// Reads the core's list anew on every call and keeps no copy, so counts and indexes follow a
// rescan. An index obtained before a rescan may mean another drive afterwards.
class DriveCollection final : public SingleInterfaceObject<IMsRdpDriveCollection> {
public:
    explicit DriveCollection(std::shared_ptr<ControlCore> core) : core_(std::move(core)) {}
    HRESULT RescanDrives(VARIANT_BOOL) noexcept override {
        if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
        try {
            core_->RescanDrives();
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT get_DriveByIndex(ULONG index, IMsRdpDrive** drive) noexcept override {
        if (!drive) return E_POINTER;
        *drive = nullptr;
        if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
        // Indexes start at zero: with two drives 0 and 1 are accepted, and 2 gives E_INVALIDARG
        // with the caller's pointer already null.
        if (index >= core_->Drives.size()) return E_INVALIDARG;
        *drive = new (std::nothrow) Drive(core_, core_->Drives[index]);
        // The new object's first reference belongs to the caller. Each call makes a separate
        // object, but objects for the same drive share one state, so a switch set through one
        // shows in the other.
        return *drive ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_DriveCount(ULONG* count) noexcept override {
        if (!count) return E_POINTER;
        if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
        *count = static_cast<ULONG>(core_->Drives.size());
        return S_OK;
    }

private:
    std::shared_ptr<ControlCore> core_;
};

// Like Drive, but its switch is recorded under the device's instance id. That string already
// exists, so the switch methods build nothing and need no try block of their own.
class Device final : public SingleInterfaceObject<IMsRdpDevice> {
public:
    Device(std::shared_ptr<ControlCore> core, std::shared_ptr<DeviceState> device)
        : core_(std::move(core)), device_(std::move(device)) {}
    HRESULT get_DeviceInstanceId(BSTR* id) noexcept override { return Text(device_->Device.InstanceId, id); }
    HRESULT get_FriendlyName(BSTR* name) noexcept override { return Text(device_->Device.FriendlyName, name); }
    HRESULT get_DeviceDescription(BSTR* description) noexcept override {
        return Text(device_->Device.Description, description);
    }
    HRESULT put_RedirectionState(VARIANT_BOOL redirect) noexcept override {
        return PutSwitch(*core_, Surface::Device, device_->Device.InstanceId, device_->Redirected, redirect);
    }
    HRESULT get_RedirectionState(VARIANT_BOOL* redirect) noexcept override {
        return GetSwitch(*core_, device_->Device.InstanceId, device_->Redirected, redirect);
    }

private:
    // Puts the thread check in front of the three text getters, which differ only in the string
    // they pass.
    HRESULT Text(const std::wstring& text, BSTR* out) noexcept {
        if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
        return ReturnText(text, out);
    }
    std::shared_ptr<ControlCore> core_;
    std::shared_ptr<DeviceState> device_;
};

class DeviceCollection final : public SingleInterfaceObject<IMsRdpDeviceCollection> {
public:
    explicit DeviceCollection(std::shared_ptr<ControlCore> core) : core_(std::move(core)) {}
    HRESULT RescanDevices(VARIANT_BOOL) noexcept override {
        if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
        try {
            core_->RescanDevices();
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT get_DeviceByIndex(ULONG index, IMsRdpDevice** device) noexcept override {
        if (!device) return E_POINTER;
        *device = nullptr;
        if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
        if (index >= core_->Devices.size()) return E_INVALIDARG;
        *device = new (std::nothrow) Device(core_, core_->Devices[index]);
        return *device ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_DeviceById(BSTR id, IMsRdpDevice** device) noexcept override {
        if (!device) return E_POINTER;
        *device = nullptr;
        if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
        // SysStringLen reads the length stored with the BSTR, so embedded nulls take part in the
        // comparison. A null id is a valid BSTR for empty text and is treated as such.
        std::wstring_view wanted = id ? std::wstring_view(id, SysStringLen(id)) : std::wstring_view();
        for (const auto& state : core_->Devices) {
            // The comparison is exact, including upper and lower case, and the first match wins.
            if (state->Device.InstanceId != wanted) continue;
            *device = new (std::nothrow) Device(core_, state);
            return *device ? S_OK : E_OUTOFMEMORY;
        }
        // An unknown id gets the same answer as an index out of range, with the caller's pointer
        // left null.
        return E_INVALIDARG;
    }
    HRESULT get_DeviceCount(ULONG* count) noexcept override {
        if (!count) return E_POINTER;
        if (!core_->OnThread()) return RPC_E_WRONG_THREAD;
        *count = static_cast<ULONG>(core_->Devices.size());
        return S_OK;
    }

private:
    std::shared_ptr<ControlCore> core_;
};

}  // namespace

// The nothrow form matters in a noexcept function: a failed allocation returns null, which the
// caller must check, instead of ending the process.
IMsRdpClientSecuredSettings* NewSecuredSettings(std::shared_ptr<ControlCore> core) noexcept {
    return new (std::nothrow) SecuredSettings(std::move(core));
}
IMsRdpClientAdvancedSettings* NewAdvancedSettings(std::shared_ptr<ControlCore> core) noexcept {
    return new (std::nothrow) AdvancedSettings(std::move(core));
}
IMsRdpClientTransportSettings* NewTransportSettings() noexcept { return new (std::nothrow) TransportSettings(); }
IMsRdpClientRemoteProgram* NewRemoteProgram() noexcept { return new (std::nothrow) RemoteProgram(); }
IMsRdpClientShell* NewClientShell() noexcept { return new (std::nothrow) ClientShell(); }
IMsRdpDriveCollection* NewDriveCollection(std::shared_ptr<ControlCore> core) noexcept {
    return new (std::nothrow) DriveCollection(std::move(core));
}
IMsRdpDeviceCollection* NewDeviceCollection(std::shared_ptr<ControlCore> core) noexcept {
    return new (std::nothrow) DeviceCollection(std::move(core));
}
IMsRdpCameraRedirConfigCollection* NewCameraCollection() noexcept { return new (std::nothrow) CameraCollection(); }
IMsRdpClipboardRedirectionSettings* NewClipboardSettings() noexcept { return new (std::nothrow) ClipboardSettings(); }

}  // namespace platform::rdp
