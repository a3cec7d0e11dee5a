#pragma once
// The state of one control that its settings objects and collections share with it: they may
// outlive the control object itself, as a container releases them in any order.
#include <memory>
#include <string>
#include <vector>

#include <oaidl.h>
#include <processthreadsapi.h>

#include "rdp/ControlRecords.h"
#include "rdp/HostUsbDevices.h"
#include "rdp/RdpSettings.h"

namespace platform::rdp {

struct DriveState {
    wchar_t Letter = L'C';
    std::wstring Name;
    std::string Path;
    bool Removable = false;
    bool Redirected = false;
    bool SharedDynamically = false;  // mounted during a session that takes such volumes
};

struct DeviceState {
    HostDevice Device;
    bool Redirected = false;
};

struct ControlCore {
    // The control is an apartment object of the thread that created it.
    DWORD Thread = GetCurrentThreadId();
    bool OnThread() const noexcept { return GetCurrentThreadId() == Thread; }

    SettingStore Settings;
    std::vector<std::shared_ptr<DriveState>> Drives;
    std::vector<std::shared_ptr<DeviceState>> Devices;

    std::vector<ConnectionAttempt> Attempts;
    std::vector<DisplayUpdate> Updates;
    std::vector<RaisedNotification> Notifications;

    ControlCore();
    // Takes the host's drives and devices as they are now; the ones already known keep their
    // redirection switch.
    void RescanDrives();
    void RescanDevices();
};

// The devices the host offers now (HostDeviceSource.cpp): what tests set, or the host's own.
std::vector<HostDevice> HostDevicesNow();
void ResetHostDeviceSource();
// What an enhanced session hands to the guest: the devices switched on in the collection, when
// device redirection is on.
std::vector<RedirectedUsbDevice> RedirectedUsbDevices(const ControlCore& core);

// ---- Property access for the settings objects ----
HRESULT PutBool(ControlCore& core, Surface surface, const wchar_t* name, VARIANT_BOOL value) noexcept;
HRESULT GetBool(ControlCore& core, Surface surface, const wchar_t* name, VARIANT_BOOL* value) noexcept;
HRESULT PutLong(ControlCore& core, Surface surface, const wchar_t* name, LONG value) noexcept;
HRESULT GetLong(ControlCore& core, Surface surface, const wchar_t* name, LONG* value) noexcept;
HRESULT PutUnsigned(ControlCore& core, Surface surface, const wchar_t* name, ULONG value) noexcept;
HRESULT GetUnsigned(ControlCore& core, Surface surface, const wchar_t* name, ULONG* value) noexcept;
HRESULT PutText(ControlCore& core, Surface surface, const wchar_t* name, BSTR value) noexcept;
HRESULT GetText(ControlCore& core, Surface surface, const wchar_t* name, BSTR* value) noexcept;

// A system string copy of `text`; E_OUTOFMEMORY when there is no room.
HRESULT ReturnText(const std::wstring& text, BSTR* out) noexcept;

}  // namespace platform::rdp
