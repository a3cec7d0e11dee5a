// This computer's drives: the home folder and the removable volumes of the mount table.
#include "rdp/HostDrives.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>

#include "kernel/UtfText.h"

namespace platform::rdp {

namespace {

// The mount table writes space, tab, newline and backslash as \ and three octal digits.
std::string UndoOctalEscapes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Checks the bounds as well, so an escape cut off at the end of the text is copied as it
        // stands.
        auto octal = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '7'; };
        if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            // For "\040" this gives 0 * 64 + 4 * 8 + 0 = 32, a space.
            out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// udev writes a name's unsafe bytes (the slash among them) as \x and two hexadecimal digits.
std::string UndoHexEscapes(std::string_view text) {
    std::string out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
            hex(text[i + 3]) >= 0) {
            // For "\x2f" this gives 2 * 16 + 15 = 47, a slash. The result is not scanned again, so
            // a decoded backslash cannot begin another escape.
            out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The fields are views into the line, so its text must outlive them. A run of spaces separates
// just like a single one.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        auto start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        auto end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

// Asks the user database, not the environment. Without an entry the name is empty, and
// RemovableVolumes then finds nothing.
std::string UserName() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name) return entry->pw_name;
    return {};
}

// A HOME that is unset or not absolute gives way to the user database; an empty result means there
// is no folder to share.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
        return entry->pw_dir;
    return {};
}

std::wstring DriveName(const std::string& label, wchar_t letter) { return Utf8ToWide(label) + L" (" + letter + L":)"; }

}  // namespace

// From "36 25 8:17 / /media/ann/USB\040Stick rw shared:1 - vfat /dev/sdb1 rw" it takes device
// "8:17", mount point "/media/ann/USB Stick", type "vfat" and source "/dev/sdb1". Lines that do
// not fit this form are left out.
std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        auto fields = Fields(line);
        auto separator = std::find(fields.begin(), fields.end(), "-");
        // The number of optional fields varies, so type and source are found from the "-". Six
        // fields must precede it, and at least the type and source must follow, which keeps the
        // indexing below in range.
        if (fields.size() < 6 || separator == fields.end() || separator - fields.begin() < 6 ||
            fields.end() - separator < 3)
            continue;
        if (fields[2].find(':') == std::string_view::npos || fields[4].empty() || fields[4].front() != '/') continue;
        mounts.push_back({std::string(fields[2]), UndoOctalEscapes(fields[4]), UndoOctalEscapes(separator[1]),
                          UndoOctalEscapes(separator[2])});
    }
    return mounts;
}

// Maps device numbers to UUID and label, written as "8:17" like in the mount table so that the two
// can be matched. A folder that cannot be opened adds nothing.
VolumeIdentities ReadVolumeIdentities(const std::string& folder) {
    VolumeIdentities identities;
    auto walk = [&](const char* kind, std::string VolumeIdentity::*field) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(std::filesystem::path(folder) / kind, error), end;
             !error && it != end; it.increment(error)) {
            struct stat status {};
            // stat follows the links in these folders to the device node, whose own number is
            // st_rdev. Dangling links and anything but block devices are skipped.
            if (::stat(it->path().c_str(), &status) != 0 || !S_ISBLK(status.st_mode)) continue;
            std::string device = std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
            // The entry is created on first use, so the second walk adds the label to the one that
            // already holds the UUID.
            identities[device].*field = UndoHexEscapes(it->path().filename().string());
        }
    };
    walk("by-uuid", &VolumeIdentity::Uuid);
    walk("by-label", &VolumeIdentity::Label);
    return identities;
}

std::vector<RemovableVolume> RemovableVolumes(const std::vector<MountEntry>& mounts, const std::string& user,
                                              const VolumeIdentities& identities) {
    std::vector<RemovableVolume> volumes;
    // The name becomes a path component below; a slash, "." or ".." would make the roots point at
    // other folders.
    if (user.empty() || user.find('/') != std::string::npos || user == "." || user == "..") return volumes;
    const std::filesystem::path roots[] = {std::filesystem::path("/media") / user,
                                           std::filesystem::path("/run/media") / user};
    for (const auto& mount : mounts) {
        std::filesystem::path point(mount.MountPoint);
        std::string name = point.filename().string();
        // Only direct children of the two roots count: for user ann, "/media/ann/USB" is taken and
        // "/media/ann/USB/data" is not.
        if (name.empty() || name == "." || name == ".." ||
            std::find(std::begin(roots), std::end(roots), point.parent_path()) == std::end(roots))
            continue;
        // Mount point and folder name stand in until a UUID or label is found. A key from a UUID
        // lets the volume keep its letter when it is mounted elsewhere.
        RemovableVolume volume{mount.MountPoint, "mount:" + mount.MountPoint, name};
        if (auto known = identities.find(mount.Device); known != identities.end()) {
            if (!known->second.Uuid.empty()) volume.Key = "uuid:" + known->second.Uuid;
            if (!known->second.Label.empty()) volume.Label = known->second.Label;
        }
        auto over = std::find_if(volumes.begin(), volumes.end(),
                                 [&](const RemovableVolume& v) { return v.MountPoint == volume.MountPoint; });
        // A later mount on the same point covers the earlier one, so it takes over that place in
        // the list.
        if (over != volumes.end()) {
            *over = volume;
            continue;
        }
        // The same volume mounted at a second point is listed once, under the first.
        if (std::none_of(volumes.begin(), volumes.end(), [&](const RemovableVolume& v) { return v.Key == volume.Key; }))
            volumes.push_back(std::move(volume));
    }
    // A volume mounted over another one's place may now show twice.
    std::vector<RemovableVolume> distinct;
    // With A on x, B on y and then B on x as well, the list holds B twice at this point; the
    // first, on x, stays.
    for (auto& volume : volumes)
        if (std::none_of(distinct.begin(), distinct.end(),
                         [&](const RemovableVolume& v) { return v.Key == volume.Key; }))
            distinct.push_back(std::move(volume));
    return distinct;
}

// Present volumes first reclaim their remembered letters, then the others get free ones, and last
// the record is rebuilt with the present volumes as its newest entries. The record is a working
// copy, so the caller can compare the result with its own.
AssignedDrives AssignDriveLetters(const std::string& home, const std::vector<RemovableVolume>& volumes,
                                  DriveLetterRecord record) {
    // Zero marks a volume that has no letter yet.
    std::vector<wchar_t> letters(volumes.size(), 0);
    std::set<wchar_t> taken{L'C'};
    auto remembered = [&](const std::string& key) {
        return std::find_if(record.begin(), record.end(), [&](const DriveLetterEntry& e) { return e.Key == key; });
    };
    // Runs over every volume before a new letter is chosen, so the second pass cannot give away a
    // letter that a present volume still has to reclaim.
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        auto known = remembered(volumes[i].Key);
        if (known == record.end() || known->Letter < L'D' || known->Letter > L'Z' || taken.count(known->Letter))
            continue;
        letters[i] = known->Letter;
        taken.insert(known->Letter);
    }
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        if (letters[i]) continue;
        // Letters of absent volumes are avoided as long as possible. With D for A and E for B on
        // record, and A and a new volume present, A keeps D and the new one gets F.
        std::set<wchar_t> reserved(taken);
        for (const auto& entry : record) reserved.insert(entry.Letter);
        wchar_t letter = 0;
        for (wchar_t candidate = L'D'; candidate <= L'Z' && !letter; ++candidate)
            if (!reserved.count(candidate)) letter = candidate;
        if (!letter) {
            // Every letter is in use or remembered: the volume seen longest ago gives its letter up.
            auto oldest = std::find_if(record.begin(), record.end(),
                                       [&](const DriveLetterEntry& e) { return !taken.count(e.Letter); });
            // All letters from D to Z belong to volumes present now, so this one goes without and
            // is left out of drives and record.
            if (oldest == record.end()) continue;
            // The letter is read first, as erasing ends the iterator's validity.
            letter = oldest->Letter;
            record.erase(oldest);
        }
        letters[i] = letter;
        taken.insert(letter);
    }
    AssignedDrives assigned;
    assigned.Drives.push_back({L'C', DriveName("Home", L'C'), home, false});
    // The volumes seen now are the newest sightings, in the order mounted.
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        if (!letters[i]) continue;
        assigned.Drives.push_back({letters[i], DriveName(volumes[i].Label, letters[i]), volumes[i].MountPoint, true});
        // The old entry goes so that the volume can be added again at the end, as a new sighting.
        if (auto known = remembered(volumes[i].Key); known != record.end()) record.erase(known);
    }
    // A volume whose key does not fit on a line, such as a mount point with a newline in it, has
    // its letter for now but is not remembered.
    for (std::size_t i = 0; i < volumes.size(); ++i)
        if (letters[i] && IsRecordableKey(volumes[i].Key)) record.push_back({letters[i], volumes[i].Key});
    // A letter now taken by a volume the record did not know is no longer another's.
    DriveLetterRecord kept;
    std::set<wchar_t> seen;
    // Going from the newest entry back, the first holder of a letter is the one that stays;
    // inserting at the front restores the order. D a, E b, D c becomes E b, D c.
    for (auto it = record.rbegin(); it != record.rend(); ++it)
        if (seen.insert(it->Letter).second) kept.insert(kept.begin(), *it);
    assigned.Record = std::move(kept);
    return assigned;
}

// Joins the steps: mount table and volume identities give the volumes, and the record gives them
// their letters. If the table cannot be read, only the home drive is left.
std::vector<HostDrive> EnumerateHostDrives() {
    std::string table;
    {
        std::ifstream file("/proc/self/mountinfo");
        std::ostringstream text;
        text << file.rdbuf();
        table = text.str();
    }
    auto volumes = RemovableVolumes(ParseMountInfo(table), UserName(), ReadVolumeIdentities());
    auto path = DriveLetterRecordPath();
    // Without a path the record counts as empty and sound, and nothing is saved below.
    ReadDriveLetterRecord record = path.empty() ? ReadDriveLetterRecord{} : LoadDriveLetterRecord(path);
    // The guest's view of a drive names its folder without links.
    std::string home = HomeFolder();
    std::error_code error;
    if (auto canonical = std::filesystem::canonical(home, error); !error) home = canonical.string();
    auto assigned = AssignDriveLetters(home, volumes, record.Entries);
    // The order counts in this comparison, so volumes seen again in another order also cause a
    // write. An unsound record is replaced even if its entries stay the same.
    if (!path.empty() && (!record.Sound || assigned.Record != record.Entries)) {
        try {
            // A failed save costs only the memory of the letters; the drives assigned are still
            // returned.
            SaveDriveLetterRecord(path, assigned.Record);
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "kivotos: the drive letters of removable volumes are not remembered: %s\n",
                         error.what());
        }
    }
    return assigned.Drives;
}

}  // namespace platform::rdp
