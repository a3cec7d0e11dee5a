#pragma once
// The drives this computer offers a remote session: the home folder as C, then the removable
// volumes mounted for the user (under /media/USER and /run/media/USER) as D, E, ... in the order
// they were mounted, each keeping its letter by its file system's UUID (the record of
// DriveLetterRecord.h). Pure functions over the mount table's text, so that any table can be
// tried, and one that reads this computer's.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "rdp/ControlRecords.h"
#include "rdp/DriveLetterRecord.h"

namespace platform::rdp {

// One line of /proc/self/mountinfo, with its escapes (\040 ...) undone.
struct MountEntry {
    std::string Device;  // "major:minor"
    std::string MountPoint;
    std::string FileSystem;
    std::string Source;
};
// Lines that are not of the table's form are left out.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// What udev's /dev/disk/by-uuid and by-label links say of a block device, by "major:minor".
struct VolumeIdentity {
    std::string Uuid;
    std::string Label;
};
using VolumeIdentities = std::map<std::string, VolumeIdentity>;
// Reads `folder`/by-uuid and `folder`/by-label (none on a computer without udev).
VolumeIdentities ReadVolumeIdentities(const std::string& folder = "/dev/disk");

struct RemovableVolume {
    std::string MountPoint;
    std::string Key;    // what the record knows it by (DriveLetterEntry::Key)
    std::string Label;  // the volume's label, or its mount point's name when it has none
};
// The volumes mounted for `user`, in the order first mounted: a mount point directly in
// /media/USER or /run/media/USER. A mount point mounted over shows what is on top; a volume
// mounted twice counts once.
std::vector<RemovableVolume> RemovableVolumes(const std::vector<MountEntry>& mounts, const std::string& user,
                                              const VolumeIdentities& identities);

struct AssignedDrives {
    std::vector<HostDrive> Drives;  // C first, then the volumes as mounted
    DriveLetterRecord Record;       // the record to keep from now on
};
// A volume the record knows takes its letter again; a new one the lowest letter from D that is
// neither in use nor remembered for another volume, and once none is left, the letter of the
// volume seen longest ago. Volumes beyond Z are left out.
AssignedDrives AssignDriveLetters(const std::string& home, const std::vector<RemovableVolume>& volumes,
                                  DriveLetterRecord record);

// This computer's drives now; the record is read and, when it changed (or was not sound),
// written back. A record that cannot be written costs only the letters' memory.
std::vector<HostDrive> EnumerateHostDrives();

}  // namespace platform::rdp
