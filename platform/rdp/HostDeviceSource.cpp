// Where the device collection finds its devices: the host's USB devices, or what a test set.
#include <filesystem>
#include <mutex>
#include <optional>

#include "kernel/UtfText.h"
#include "rdp/ControlCore.h"
#include "rdp/HostUsbDevices.h"

namespace platform::rdp {

namespace {

// The list, when set, takes precedence; usbRoot matters only while there is none.
struct DeviceSource {
    std::mutex mutex;
    std::optional<std::vector<HostDevice>> devices;  // a test's; otherwise read afresh at each scan
    std::string usbRoot = HostUsbDevicesRoot;
};

DeviceSource& Source() {
    // Never destroyed: threads still running while the process exits use it.
    static DeviceSource& source = *new DeviceSource;
    return source;
}

// USB devices carry a bus and address and no image; the emulated CD drive has zeros there and is
// told apart by its image. An image "/iso/tools.iso" shows as "SPICE CD (tools.iso)".
std::vector<HostDevice> ReadHostDevices(const std::string& usbRoot) {
    std::vector<HostDevice> devices;
    for (const auto& usb : ReadHostUsbDevices(usbRoot))
        devices.push_back(
            {Utf8ToWide(usb.InstanceId), Utf8ToWide(usb.Name), Utf8ToWide(usb.Description), usb.Bus, usb.Address, {}});
    if (auto image = SharedCdImageFromEnvironment(); !image.empty()) {
        auto file = std::filesystem::path(image).filename().string();
        devices.push_back({Utf8ToWide(SharedCdInstanceId), Utf8ToWide("SPICE CD (" + file + ")"),
                           L"USB Mass Storage Device", 0, 0, image});
    }
    return devices;
}

}  // namespace

std::vector<HostDevice> HostDevicesNow() {
    std::string usbRoot;
    {
        auto& source = Source();
        std::lock_guard lock(source.mutex);
        // The list is copied while the lock is held. Otherwise only the folder name is taken, and
        // the devices are read after the lock is released.
        if (source.devices) return *source.devices;
        usbRoot = source.usbRoot;
    }
    return ReadHostDevices(usbRoot);
}

void ResetHostDeviceSource() {
    auto& source = Source();
    std::lock_guard lock(source.mutex);
    source.devices.reset();
    source.usbRoot = HostUsbDevicesRoot;
}

void SetHostDevices(std::vector<HostDevice> devices) {
    auto& source = Source();
    std::lock_guard lock(source.mutex);
    // An empty list is still a list: the host then offers no devices, not even the emulated CD
    // drive.
    source.devices = std::move(devices);
}

void SetHostUsbDevicesRoot(std::string root) {
    auto& source = Source();
    std::lock_guard lock(source.mutex);
    // A list set earlier would hide the new folder, so it is dropped under the same lock.
    source.devices.reset();
    source.usbRoot = std::move(root);
}

// Reads the collection as the last scan left it, without a new one. The general setting comes
// first: while it is off, nothing is handed over, whatever the single devices' switches say.
std::vector<RedirectedUsbDevice> RedirectedUsbDevices(const ControlCore& core) {
    std::vector<RedirectedUsbDevice> redirected;
    if (!core.Settings.Bool(L"RedirectDevices")) return redirected;
    for (const auto& state : core.Devices)
        if (state->Redirected)
            redirected.push_back({WideToUtf8(state->Device.InstanceId), state->Device.Bus, state->Device.Address,
                                  state->Device.SharedCdImage});
    return redirected;
}

}  // namespace platform::rdp
