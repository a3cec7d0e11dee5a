// Reading and writing the record of removable volumes' drive letters.
#include "rdp/DriveLetterRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include "kernel/ReplacementFile.h"
#include "kernel/UniqueFd.h"
#include "kernel/UserDataHome.h"

namespace platform::rdp {

namespace {

// Starts with '#', so the parser passes over it when the record is read back.
constexpr char Heading[] = "# Drive letters of removable volumes: LETTER KEY, oldest sighting first";
// Far more than 23 lines of keys could need: anything larger is not this record.
constexpr std::size_t LargestRecord = 1 << 20;

}  // namespace

// Bytes are compared unsigned, as UTF-8 bytes from 0x80 up could otherwise be negative and pass
// for control characters. A newline in a key would split its line in two.
bool IsRecordableKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// Keeps the order of the lines, which is the order of sightings. "E uuid:12AB" becomes letter E
// with key "uuid:12AB"; a last line without a newline is read as well.
ReadDriveLetterRecord ParseDriveLetterRecord(std::string_view text) {
    ReadDriveLetterRecord read;
    std::set<wchar_t> letters;
    std::set<std::string> keys;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        bool letter = line.size() > 2 && line[0] >= 'D' && line[0] <= 'Z' && line[1] == ' ';
        std::string key(letter ? line.substr(2) : std::string_view());
        // The first line with a letter or key wins and later ones are dropped. A line ending in a
        // carriage return fails too, since that is a control character.
        if (!letter || !IsRecordableKey(key) || letters.count(line[0]) || keys.count(key)) {
            read.Sound = false;
            continue;
        }
        letters.insert(line[0]);
        keys.insert(key);
        read.Entries.push_back({static_cast<wchar_t>(line[0]), std::move(key)});
    }
    return read;
}

// Does not check the entries: letters must be D to Z and keys must pass IsRecordableKey, or the
// text will not read back as the same record.
std::string FormatDriveLetterRecord(const DriveLetterRecord& record) {
    std::string text = std::string(Heading) + "\n";
    for (const auto& entry : record) {
        text += static_cast<char>(entry.Letter);
        text += ' ';
        text += entry.Key;
        text += '\n';
    }
    return text;
}

std::filesystem::path DriveLetterRecordPath() {
    std::string data = UserDataHome();
    if (data.empty()) return {};
    return std::filesystem::path(data) / "kivotos" / "drive-letters";
}

ReadDriveLetterRecord LoadDriveLetterRecord(const std::filesystem::path& path) {
    // A link in the record's place is not followed, and a pipe there cannot block the open; the
    // check for a regular file then applies to the very file opened.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return {{}, errno == ENOENT};
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {{}, false};
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // The size is checked before appending, so an oversized file is given up without being
        // held in memory whole.
        if (got < 0 || text.size() + static_cast<std::size_t>(got) > LargestRecord) return {{}, false};
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return ParseDriveLetterRecord(text);
}

void SaveDriveLetterRecord(const std::filesystem::path& path, const DriveLetterRecord& record) {
    auto folder = path.parent_path();
    std::error_code error;
    // The error is not looked at: if the parent could not be made, the mkdir below fails and
    // reports it.
    std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
    // Written only into a folder of this user's that nobody else can change.
    struct stat status {};
    // lstat does not follow links, so a link to a folder is refused too. Others may be able to
    // read the folder, but not write to it.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)))
        throw std::system_error(EACCES, std::generic_category(),
                                folder.string() + " is not a folder of this user's that only this user can change");
    std::string text = FormatDriveLetterRecord(record);
    ReplacementFile file(path);
    // One write may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    for (std::size_t written = 0; written < text.size();) {
        ssize_t put = ::write(file.Descriptor(), text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
        written += static_cast<std::size_t>(put);
    }
    // Reached only once the whole text is written; a failed write throws before this.
    file.Commit(true, 0600);
}

}  // namespace platform::rdp
