#pragma once
// The USB devices plugged into this computer as sysfs lists them, named the way the device
// collection names them, and the choice of which of them an enhanced session hands to the guest.
// Nothing here needs the rest of the platform: the enhanced session's display module builds it in.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::rdp {

inline constexpr char HostUsbDevicesRoot[] = "/sys/bus/usb/devices";

struct HostUsbDevice {
    // "USB\VID_046D&PID_C52B\SERIAL", or the port path ("1-2.3") in place of a serial the device
    // does not have, as Windows names a device instance; upper case throughout.
    std::string InstanceId;
    std::string Name;         // manufacturer and product, as the device tells them
    std::string Description;  // what kind of device, from its USB class
    std::uint16_t VendorId = 0, ProductId = 0;
    std::uint32_t Bus = 0, Address = 0;
    std::string PortPath;
    friend bool operator==(const HostUsbDevice&, const HostUsbDevice&) = default;
};

// Every device under `root` (a sysfs folder like /sys/bus/usb/devices), in port order; hubs and
// interfaces are left out, as is anything without a readable vendor, product, bus and address.
std::vector<HostUsbDevice> ReadHostUsbDevices(const std::filesystem::path& root = HostUsbDevicesRoot);
// The device at that bus and address now, if there is one.
std::optional<HostUsbDevice> FindHostUsbDevice(const std::filesystem::path& root, std::uint32_t bus,
                                               std::uint32_t address);

// spice-gtk's emulated USB CD drive, which reads an image file: it stands for a device on hosts
// without one to spare. It has one instance id of its own.
inline constexpr char SharedCdInstanceId[] = "USB\\VID_2B23&PID_CDCD\\SHARED_CD";
// The image an environment offers as that drive (KIVOTOS_SHARED_CD); empty for none.
std::string SharedCdImageFromEnvironment();

// A device the session hands to the guest: one switched on in the control's device collection.
struct RedirectedUsbDevice {
    std::string InstanceId;
    std::uint32_t Bus = 0, Address = 0;  // where it was when the session began
    std::string SharedCdImage;           // for the emulated CD drive: its image; else empty
    friend bool operator==(const RedirectedUsbDevice&, const RedirectedUsbDevice&) = default;
};

// What the session does with a device spice-gtk finds: the entry of `redirected` it stands for,
// or nothing when it stays here. At the place an entry was when the session began, it is that
// device when its instance id agrees (another device may have taken a freed address); at another
// place, it is the same device plugged in again, taken only with `dynamic` on. A device the
// configuration does not name never reaches the guest.
struct FoundUsbDevice {
    std::uint32_t Bus = 0, Address = 0;
    std::string InstanceId;  // from sysfs; empty when it could not be read
};
const RedirectedUsbDevice* ChooseRedirectedUsbDevice(const std::vector<RedirectedUsbDevice>& redirected, bool dynamic,
                                                     const FoundUsbDevice& found);

}  // namespace platform::rdp
