#pragma once
// How the items of the compute system document become QEMU's devices, as JSON options (so that
// no path or text can change what an option says).
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
// The -smbios options of the document's chipset information (commas doubled, as QEMU's option
// syntax escapes them).
std::vector<std::string> SmbiosArguments(const nlohmann::json& chipset);

struct QemuDisk {
    int Number;          // the attachment number, the disk's SCSI target
    bool Optical;        // an ISO on a CD drive, else a disk
    std::string Path;    // empty: an empty CD drive
    std::string Format;  // "raw", or served by the storage daemon: "vhdx", "vpc"
};
// The attachments of the document's SCSI controllers, by number.
std::vector<QemuDisk> ScsiDisks(const nlohmann::json& machine);

// blockdev-add arguments and device_add arguments of a disk; `nbdSocket` for daemon-served ones.
nlohmann::json DiskBlockdev(const QemuDisk& disk, const std::filesystem::path& nbdSocket);
nlohmann::json DiskDevice(const QemuDisk& disk);
nlohmann::json NicDevice(int slot, const std::string& mac);

}  // namespace platform::host
