#pragma once
// The per-user record of which drive letter each removable volume had, so that a volume keeps
// its letter from one session to the next. One line a volume, oldest sighting first.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::rdp {

struct DriveLetterEntry {
    wchar_t Letter = L'D';
    std::string Key;  // "uuid:<file-system UUID>", or "mount:<mount point>" for a volume without one
    friend bool operator==(const DriveLetterEntry&, const DriveLetterEntry&) = default;
};
using DriveLetterRecord = std::vector<DriveLetterEntry>;

struct ReadDriveLetterRecord {
    DriveLetterRecord Entries;
    // False when something could not be read or made no sense: the record is to be written anew.
    bool Sound = true;
};

// Lines that make no sense (a letter outside D..Z, no key, a letter or key seen before) are
// left out, and the record reads as not sound.
ReadDriveLetterRecord ParseDriveLetterRecord(std::string_view text);
std::string FormatDriveLetterRecord(const DriveLetterRecord& record);
// A key that a line can carry: not empty, no control characters.
bool IsRecordableKey(std::string_view key);

// $XDG_DATA_HOME/kivotos/drive-letters (else ~/.local/share/...); empty when neither is known.
std::filesystem::path DriveLetterRecordPath();
// A missing record is an empty, sound one; one that cannot be read is empty and not sound.
ReadDriveLetterRecord LoadDriveLetterRecord(const std::filesystem::path& path);
// Replaces the record atomically (mode 0600; its folder made 0700). Throws std::system_error.
void SaveDriveLetterRecord(const std::filesystem::path& path, const DriveLetterRecord& record);

}  // namespace platform::rdp
