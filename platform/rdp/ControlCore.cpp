/*
 * Fills a control's lists of drives and devices and gives its settings objects typed access to the
 * setting store that answers with result codes. Construction scans both lists; drives come from a
 * process-wide replacement list when one is set, otherwise from the computer, and a later rescan
 * carries over the states already known. The property functions go through Put and Get, which turn
 * away foreign threads before they touch the store. The replacement list is shared by the controls
 * and guarded by a mutex, while a control's own lists have no lock.
 */
#include "rdp/ControlCore.h"

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <new>
#include <optional>

#include <winerror.h>

#include "rdp/HostDrives.h"

namespace platform::rdp {

namespace {

struct RedirectionSources {
    std::mutex mutex;
    std::optional<std::vector<HostDrive>> drives;  // none: this computer's own
    RedirectionSources() { Reset(); }
    void Reset() { drives.reset(); }
};

RedirectionSources& Sources() {
    // Never destroyed: threads still running while the process exits use it.
    static RedirectionSources& sources = *new RedirectionSources;
    return sources;
}

std::wstring DriveName(const HostDrive& drive) {
    if (!drive.Name.empty()) return drive.Name;
    return std::wstring(L"Local Disk (") + drive.Letter + L":)";
}

}  // namespace

void SetHostDrives(std::vector<HostDrive> drives) {
    for (auto& drive : drives)
        drive.Letter = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(drive.Letter)));
    auto& sources = Sources();
    std::lock_guard lock(sources.mutex);
    // An empty list counts as a choice too: controls then find no drives at all until the source
    // is reset.
    sources.drives = std::move(drives);
}

void ResetHostRedirectionSources() {
    auto& sources = Sources();
    std::lock_guard lock(sources.mutex);
    sources.Reset();
    // Takes the device source's mutex while this one is held. The device functions take only their
    // own, so the two cannot wait for each other.
    ResetHostDeviceSource();
}

ControlCore::ControlCore() {
    RescanDrives();
    RescanDevices();
}

void ControlCore::RescanDrives() {
    std::optional<std::vector<HostDrive>> given;
    {
        auto& sources = Sources();
        std::lock_guard lock(sources.mutex);
        // Only the copy is made under the lock; enumerating reads files and may write the letter
        // record, which must not hold up other threads.
        given = sources.drives;
    }
    std::vector<HostDrive> host = given ? std::move(*given) : EnumerateHostDrives();
    std::vector<std::shared_ptr<DriveState>> next;
    for (const auto& drive : host) {
        if (drive.Letter < L'A' || drive.Letter > L'Z') continue;
        auto known = std::find_if(Drives.begin(), Drives.end(),
                                  [&](const auto& d) { return d->Letter == drive.Letter; });
        // A known letter keeps its state object, so its switches survive and whoever shares the
        // pointer sees the new name and path.
        auto state = known != Drives.end() ? *known : std::make_shared<DriveState>();
        state->Letter = drive.Letter;
        state->Name = DriveName(drive);
        state->Path = drive.Path;
        state->Removable = drive.Removable;
        next.push_back(state);
    }
    Drives = std::move(next);
}

void ControlCore::RescanDevices() {
    std::vector<HostDevice> host = HostDevicesNow();
    std::vector<std::shared_ptr<DeviceState>> next;
    for (const auto& device : host) {
        auto known = std::find_if(Devices.begin(), Devices.end(),
                                  [&](const auto& d) { return d->Device.InstanceId == device.InstanceId; });
        // Devices are matched by instance id, so one that has moved to another bus address keeps
        // its switch while its details are replaced.
        auto state = known != Devices.end() ? *known : std::make_shared<DeviceState>();
        state->Device = device;
        next.push_back(state);
    }
    Devices = std::move(next);
}

HRESULT ReturnText(const std::wstring& text, BSTR* out) noexcept {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

namespace {

template <class Value>
HRESULT Put(ControlCore& core, Surface surface, const wchar_t* name, Value value) noexcept {
    if (!core.OnThread()) return RPC_E_WRONG_THREAD;
    try {
        // The static type of the value picks the variant's alternative, and Get must ask for the
        // same one; hence the exact casts in the callers.
        return core.Settings.Put(surface, name, SettingValue(value));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

template <class Value, class Out>
HRESULT Get(ControlCore& core, Surface surface, const wchar_t* name, Out* out) noexcept {
    if (!out) return E_POINTER;
    if (!core.OnThread()) return RPC_E_WRONG_THREAD;
    try {
        SettingValue value;
        HRESULT result = core.Settings.Get(surface, name, value);
        if (FAILED(result)) return result;
        const auto* typed = std::get_if<Value>(&value);
        // The store answered, but with another type than this property is read as.
        if (!typed) return E_UNEXPECTED;
        if constexpr (std::is_same_v<Value, std::wstring>)
            return ReturnText(*typed, out);
        else if constexpr (std::is_same_v<Value, bool>)
            *out = *typed ? VARIANT_TRUE : VARIANT_FALSE;
        else
            *out = static_cast<Out>(*typed);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

HRESULT PutBool(ControlCore& core, Surface surface, const wchar_t* name, VARIANT_BOOL value) noexcept {
    // Anything but zero counts as true, so 1 and VARIANT_TRUE (-1) are stored alike.
    return Put(core, surface, name, value != VARIANT_FALSE);
}
HRESULT GetBool(ControlCore& core, Surface surface, const wchar_t* name, VARIANT_BOOL* value) noexcept {
    return Get<bool>(core, surface, name, value);
}
HRESULT PutLong(ControlCore& core, Surface surface, const wchar_t* name, LONG value) noexcept {
    return Put(core, surface, name, static_cast<std::int32_t>(value));
}
HRESULT GetLong(ControlCore& core, Surface surface, const wchar_t* name, LONG* value) noexcept {
    return Get<std::int32_t>(core, surface, name, value);
}
HRESULT PutUnsigned(ControlCore& core, Surface surface, const wchar_t* name, ULONG value) noexcept {
    return Put(core, surface, name, static_cast<std::uint32_t>(value));
}
HRESULT GetUnsigned(ControlCore& core, Surface surface, const wchar_t* name, ULONG* value) noexcept {
    return Get<std::uint32_t>(core, surface, name, value);
}
HRESULT PutText(ControlCore& core, Surface surface, const wchar_t* name, BSTR value) noexcept {
    try {
        // The BSTR's own length is used, so embedded nulls survive, and a null BSTR means empty
        // text. The string is built before Put is entered, so its allocation failure has to be
        // caught here.
        return Put(core, surface, name, value ? std::wstring(value, SysStringLen(value)) : std::wstring());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
HRESULT GetText(ControlCore& core, Surface surface, const wchar_t* name, BSTR* value) noexcept {
    return Get<std::wstring>(core, surface, name, value);
}

}  // namespace platform::rdp
