#pragma once
// How the items of the compute system document become QEMU's devices, as JSON options (so that
// no path or text can change what an option says).
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/compute/MachineModel.h"

namespace platform::host {

// Root ports that take hot-plugged network adapters, one adapter each.
inline constexpr int NetworkSlots = 6;

// "vhdx", "vpc" (VHD) or "raw", from the file's own signature.
std::string DiskImageFormat(const std::filesystem::path& path);
// "00-15-5D-01-02-03" -> "00:15:5d:01:02:03".
std::string QemuMacAddress(const std::string& mac);
// A value in one of QEMU's key=value options (-chardev, -vnc, -spice, -smbios): commas doubled,
// as that syntax escapes them.
std::string QemuOptionValue(const std::string& value);
// The -smbios options of the chipset's identity (commas doubled, as QEMU's option syntax escapes them).
std::vector<std::string> SmbiosArguments(const MachineSmbios& smbios);

struct QemuDisk {
    int Number;          // the attachment number, the disk's SCSI target
    bool Optical;        // an ISO on a CD drive, else a disk
    std::string Path;    // empty: an empty CD drive
    std::string Format;  // "raw", or served by the storage daemon: "vhdx", "vpc"
};

// blockdev-add arguments and device_add arguments of a disk; `nbdSocket` for daemon-served ones.
nlohmann::json DiskBlockdev(const QemuDisk& disk, const std::filesystem::path& nbdSocket);
nlohmann::json DiskDevice(const QemuDisk& disk);
nlohmann::json NicDevice(int slot, const std::string& mac);

// The generations of the devices a machine is built with beyond its document. QEMU loads a
// saved state only into the very devices it was saved from, so a restored machine is built
// with the set it was saved with, and a new set is a new number here, never a change to one.
enum class DeviceSet : int {
    // The standard VGA and the agent's port: what machines were saved with before the enhanced
    // session's devices (a saved layout that names no set).
    Vga = 1,
    // QXL, sound, USB 3 with redirection ports, a smart-card reader, the agent's and the
    // folder-sharing ports, all from the start, so that changing sessions plugs nothing in.
    EnhancedSession = 2,
};
inline constexpr DeviceSet CurrentDeviceSet = DeviceSet::EnhancedSession;
// The set a new machine is built with: today's, unless a test asks for an earlier one.
DeviceSet NewMachineDeviceSet();
// The USB redirection ports of the enhanced session's set: as many devices as a session hands
// to the guest at once.
inline constexpr int UsbRedirectionPorts = 4;

// The display, the two screens' servers (VNC for the basic session, SPICE for the enhanced one)
// and the devices the enhanced session feeds, as QEMU's arguments. Every device is fed by the
// SPICE client alone: none opens a sound card, a USB device or a smart card of the host.
std::vector<std::string> SessionDeviceArguments(DeviceSet set, const nlohmann::json& videoMonitor,
                                                const std::filesystem::path& vncSocket,
                                                const std::filesystem::path& spiceSocket);
// The devices (QEMU's ids) that carry each of the enhanced session's settings in a set, by the
// setting's name; a setting no device carries has none.
nlohmann::json SettingDevices(DeviceSet set);
// What a set gives the guest, in a person's words (the trace tells it).
std::string DeviceSetDescription(DeviceSet set);

}  // namespace platform::host
