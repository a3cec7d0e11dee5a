#pragma once
// What a disk or image file is, by its own bytes: the host hands a guest only files that are
// disks or images, whatever their names say and wherever a configuration found them.
#include <filesystem>
#include <optional>

namespace platform::host {

// VHD and VHDX by their signatures, an ISO by its volume descriptor, a raw disk by a partition
// table (MBR or GPT) or an all-zero first sector.
enum class DiskImageKind { Vhd, Vhdx, Iso, Raw };

// None when the file cannot be opened, is not a regular file or is none of the kinds. Never
// waits on a pipe or a device; a link is followed, so the bytes judged are the target's.
std::optional<DiskImageKind> ReadDiskImageKind(const std::filesystem::path& path);
// The same for a file a machine is to open as a disk (`image` false) or as an optical image:
// throws ServiceFailure naming the file when it is not one.
DiskImageKind CheckDiskImage(const std::filesystem::path& path, bool image);

}  // namespace platform::host
