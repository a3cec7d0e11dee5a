// The drives of a computer from its mount table, and the record that keeps their letters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "rdp/DriveLetterRecord.h"
#include "rdp/HostDrives.h"

using namespace platform::rdp;

namespace {

// A mount table line for a mount point (written as the kernel escapes it) of a device.
std::string Line(int id, const std::string& device, const std::string& point, const std::string& type = "vfat",
                 const std::string& source = "/dev/sdb1") {
    // The point goes in as given, so the caller writes a space as \040. The source is the same
    // unless passed, which leaves the device number to tell volumes apart: "8:17" and "8:33" are
    // two volumes although both say /dev/sdb1.
    return std::to_string(id) + " 1 " + device + " / " + point + " rw,nosuid,nodev,relatime shared:1 - " + type + " " +
           source + " rw\n";
}

// None of these lines may give ana a drive: /mnt/backup is outside the media folders, THEIRS is
// under bob's, and NESTED lies one level too deep. Tests append their own lines, so each expected
// list also checks that these stay out.
const std::string SystemMounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
    "24 22 0:5 / /dev rw,nosuid - devtmpfs udev rw\n"
    "25 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
    "26 22 0:40 / /media/ana rw - tmpfs tmpfs rw\n"  // the folder itself
    "27 22 8:49 / /mnt/backup rw - ext4 /dev/sdd1 rw\n"
    "28 22 8:65 / /media/bob/THEIRS rw - vfat /dev/sde1 rw\n"
    "29 22 8:81 / /media/ana/deep/NESTED rw - vfat /dev/sdf1 rw\n";

// A comparable, printable copy of an assigned drive, so that whole lists can be compared in one
// EXPECT_EQ and a mismatch is readable.
struct Drive {
    wchar_t letter;
    std::wstring name;
    std::string path;
    bool removable;
    friend bool operator==(const Drive&, const Drive&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Drive& d) {
        // Letters and names are narrowed character by character, which is enough for the ASCII
        // names used here.
        return out << static_cast<char>(d.letter) << " " << std::string(d.name.begin(), d.name.end()) << " " << d.path
                   << (d.removable ? " removable" : "");
    }
};

// Keeps the order of the assignment, so comparing the result checks the order as well as the
// contents.
std::vector<Drive> Drives(const AssignedDrives& assigned) {
    std::vector<Drive> drives;
    for (const auto& drive : assigned.Drives) drives.push_back({drive.Letter, drive.Name, drive.Path, drive.Removable});
    return drives;
}

// Runs parsing, the choice of ana's volumes and the lettering on a table held in memory. With the
// default empty record no letter is remembered, and volumes are lettered from D.
AssignedDrives Enumerate(const std::string& table, const VolumeIdentities& identities,
                         const DriveLetterRecord& record = {}) {
    return AssignDriveLetters("/home/ana", RemovableVolumes(ParseMountInfo(table), "ana", identities), record);
}

TEST(HostDrives, TheHomeFolderThenTheUsersRemovableVolumesInTheOrderMounted) {
    // Keyed by device number, each with a UUID and a label. The empty label of 8:33 makes its
    // drive take the last part of the mount point, with \040 decoded: "my stick".
    VolumeIdentities identities{{"8:17", {"1234-ABCD", "CAMERA"}}, {"8:33", {"0f1e2d3c-aaaa", ""}}};
    struct Case {
        const char* what;
        std::string table;
        std::vector<Drive> drives;
    };
    // In the mounted-twice case 8:17 keeps its first mount point. Both 8:33 and 7:0 sit on
    // /media/ana/over, so one drive is expected there. In the malformed case the second bad line
    // names a known device but lacks the " - " separator; it uses up no letter, so "ok" gets D.
    const Case cases[] = {
        {"no volumes", SystemMounts, {{L'C', L"Home (C:)", "/home/ana", false}}},
        {"a labelled volume and one named by its mount point, under both folders",
         SystemMounts + Line(30, "8:17", "/media/ana/CAMERA") + Line(31, "8:33", "/run/media/ana/my\\040stick"),
         {{L'C', L"Home (C:)", "/home/ana", false},
          {L'D', L"CAMERA (D:)", "/media/ana/CAMERA", true},
          {L'E', L"my stick (E:)", "/run/media/ana/my stick", true}}},
        {"the label rather than the mount point's name",
         SystemMounts + Line(30, "8:17", "/media/ana/disk"),
         {{L'C', L"Home (C:)", "/home/ana", false}, {L'D', L"CAMERA (D:)", "/media/ana/disk", true}}},
        {"a volume mounted twice counts once; a mount point mounted over shows what is on top",
         SystemMounts + Line(30, "8:17", "/media/ana/CAMERA") + Line(31, "8:17", "/media/ana/again") +
             Line(32, "8:33", "/media/ana/over") + Line(33, "7:0", "/media/ana/over"),
         {{L'C', L"Home (C:)", "/home/ana", false},
          {L'D', L"CAMERA (D:)", "/media/ana/CAMERA", true},
          {L'E', L"over (E:)", "/media/ana/over", true}}},
        {"lines that are not the table's form are left out",
         SystemMounts + "garbage\n30 1 8:17 / /media/ana/x rw no-separator vfat\n" + Line(31, "8:33", "/media/ana/ok"),
         {{L'C', L"Home (C:)", "/home/ana", false}, {L'D', L"ok (D:)", "/media/ana/ok", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Drives(Enumerate(c.table, identities)), c.drives);
    }
}

TEST(HostDrives, AVolumeKeepsItsLetterByItsUuidAndANewOneTakesTheNextFreeLetter) {
    VolumeIdentities identities{{"8:17", {"AAAA-1111", "ONE"}}, {"8:33", {"BBBB-2222", "TWO"}}};
    auto first = Enumerate(SystemMounts + Line(30, "8:17", "/media/ana/ONE") + Line(31, "8:33", "/media/ana/TWO"),
                           identities);
    // C is the home folder's and is not recorded; entries start at D.
    EXPECT_EQ(first.Record, (DriveLetterRecord{{L'D', "uuid:AAAA-1111"}, {L'E', "uuid:BBBB-2222"}}));

    // Next session: only TWO, on another device number and mount point; it is E again.
    VolumeIdentities later{{"8:49", {"BBBB-2222", "TWO"}}, {"8:65", {"CCCC-3333", "THREE"}}};
    // 8:49 also appears in SystemMounts at /mnt/backup, on an earlier line. That mount must not
    // make ana's own mount of the device count as a repeat.
    auto second = Enumerate(SystemMounts + Line(30, "8:49", "/media/ana/TWO1"), later, first.Record);
    ASSERT_EQ(second.Drives.size(), 2u);
    EXPECT_EQ(second.Drives[1].Letter, L'E');

    // A new volume does not take D, which ONE still has; it takes F.
    auto third = Enumerate(SystemMounts + Line(30, "8:65", "/media/ana/THREE") + Line(31, "8:49", "/media/ana/TWO"),
                           later, second.Record);
    // Drives come in mount order, not letter order: THREE is mounted first and so precedes TWO,
    // though F follows E.
    EXPECT_EQ(Drives(third), (std::vector<Drive>{{L'C', L"Home (C:)", "/home/ana", false},
                                                 {L'F', L"THREE (F:)", "/media/ana/THREE", true},
                                                 {L'E', L"TWO (E:)", "/media/ana/TWO", true}}));
    // The record runs from the volume seen longest ago to the latest. ONE is absent and stays in
    // front; THREE and TWO move to the end in mount order.
    EXPECT_EQ(third.Record,
              (DriveLetterRecord{{L'D', "uuid:AAAA-1111"}, {L'F', "uuid:CCCC-3333"}, {L'E', "uuid:BBBB-2222"}}));

    // A volume without a UUID is known by its mount point.
    auto plain = Enumerate(SystemMounts + Line(30, "7:3", "/media/ana/LOOP"), {}, third.Record);
    // D, E and F are all remembered, though none of their volumes is mounted now, so the next free
    // letter is G.
    EXPECT_EQ(plain.Drives[1].Letter, L'G');
    EXPECT_EQ(plain.Record.back(), (DriveLetterEntry{L'G', "mount:/media/ana/LOOP"}));
}

TEST(HostDrives, OnceEveryLetterIsRememberedTheVolumeSeenLongestAgoGivesItsUp) {
    DriveLetterRecord full;
    // D to Z is 23 letters, old-0 to old-22, which leaves none free.
    for (wchar_t letter = L'D'; letter <= L'Z'; ++letter)
        full.push_back({letter, "uuid:old-" + std::to_string(letter - L'D')});  // old-0 (D) seen longest ago
    // The new volume comes first in the table while old-0 leads the record. Giving up the front
    // entry without first looking at what is mounted would take D from a volume that is present.
    VolumeIdentities identities{{"8:17", {"NEW", "NEW"}}, {"8:33", {"old-0", "ZERO"}}};
    // old-0 is here again: it keeps D, and the new volume takes E from old-1.
    auto assigned = Enumerate(SystemMounts + Line(30, "8:17", "/media/ana/NEW") + Line(31, "8:33", "/media/ana/ZERO"),
                              identities, full);
    ASSERT_EQ(assigned.Drives.size(), 3u);
    EXPECT_EQ(assigned.Drives[1].Letter, L'E');
    EXPECT_EQ(assigned.Drives[2].Letter, L'D');
    // Still one entry per letter: old-1 goes and NEW comes in, 23 - 1 + 1. With old-0 moved to the
    // back, old-2 is now in front.
    EXPECT_EQ(assigned.Record.size(), 23u);
    EXPECT_EQ(assigned.Record.front().Key, "uuid:old-2");
    EXPECT_EQ(assigned.Record.back(), (DriveLetterEntry{L'D', "uuid:old-0"}));
}

TEST(DriveLetterRecord, ReadsWhatItWritesAndLeavesOutWhatMakesNoSense) {
    // The second key has a space in it, so only the space after the letter may separate the two.
    DriveLetterRecord record{{L'D', "uuid:1234-ABCD"}, {L'E', "mount:/media/ana/with space"}};
    auto read = ParseDriveLetterRecord(FormatDriveLetterRecord(record));
    EXPECT_TRUE(read.Sound);
    EXPECT_EQ(read.Entries, record);

    // Only the first and last lines survive. C is the home folder's letter, E has no key, F
    // repeats a key, the second D repeats a letter, and the other two contain control characters.
    auto bad = ParseDriveLetterRecord("D uuid:1\nC uuid:home\nE\nF uuid:1\nD uuid:2\n\x01junk\nG uuid:\x7f\nH uuid:3");
    // One bad line makes the whole record unsound, yet the good entries are still returned, so
    // those volumes can keep their letters.
    EXPECT_FALSE(bad.Sound);
    EXPECT_EQ(bad.Entries, (DriveLetterRecord{{L'D', "uuid:1"}, {L'H', "uuid:3"}}));
}

class DriveLetterRecordFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/kivotos-record-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder = name;
        // The kivotos folder is not created here; saving has to make it. The layout is also the
        // one looked up when XDG_DATA_HOME is the temporary folder, which the last test relies on.
        path = folder / "kivotos" / "drive-letters";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder, path;
};

// The steps build on one another: each leaves at the path, or in its folder's place, what the next
// one starts from.
TEST_F(DriveLetterRecordFile, IsWrittenForTheUserAloneAndAnUnreadableOneIsNotSound) {
    EXPECT_TRUE(LoadDriveLetterRecord(path).Sound) << "no record yet is an empty one";
    // Neither the file nor its folder exists yet, so the modes checked below are those that saving
    // gives them.
    SaveDriveLetterRecord(path, {{L'D', "uuid:1"}});
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    auto read = LoadDriveLetterRecord(path);
    EXPECT_TRUE(read.Sound);
    EXPECT_EQ(read.Entries, (DriveLetterRecord{{L'D', "uuid:1"}}));

    // A folder, or a link, where the record should be cannot be read as one.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_FALSE(LoadDriveLetterRecord(path).Sound);
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/etc/hostname", path);
    auto linked = LoadDriveLetterRecord(path);
    EXPECT_FALSE(linked.Sound);
    // No entries shows that the link was not followed to read its target.
    EXPECT_TRUE(linked.Entries.empty());
    // Writing replaces the link, not what it names.
    SaveDriveLetterRecord(path, {{L'E', "uuid:2"}});
    // is_symlink looks at the path itself, so this fails if saving wrote through the link.
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(LoadDriveLetterRecord(path).Entries, (DriveLetterRecord{{L'E', "uuid:2"}}));

    // A folder others may change, or a link in the folder's place, takes no record.
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms(0777));
    EXPECT_THROW(SaveDriveLetterRecord(path, {}), std::system_error);
    // The folder has to go before a link can be made under its name.
    std::filesystem::remove_all(path.parent_path());
    std::filesystem::create_directory(folder / "elsewhere");
    std::filesystem::create_directory_symlink(folder / "elsewhere", path.parent_path());
    EXPECT_THROW(SaveDriveLetterRecord(path, {}), std::system_error);
    // The exception alone is not enough: nothing may have been created through the link before it
    // was thrown.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "elsewhere"));
}

// The whole path on this computer: a corrupt record still gives the drives, and is written anew.
TEST_F(DriveLetterRecordFile, ACorruptRecordIsRewrittenByTheNextEnumeration) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the enumeration reads it.
    std::ofstream(path) << "\x01\x02 not a record\n";
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer from getenv; afterwards the pointer only
    // tells whether the variable was set.
    std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    // The variable is put back before the first ASSERT, which would leave the test on failure and
    // pass the temporary folder on to later tests.
    auto drives = EnumerateHostDrives();
    if (saved)
        ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    ASSERT_FALSE(drives.empty());
    // Only the home drive is checked, since the others depend on what is mounted on the computer
    // running the test.
    EXPECT_EQ(drives[0].Letter, L'C');
    EXPECT_EQ(drives[0].Name, L"Home (C:)");
    // The drive's path has its links resolved, so HOME is made canonical before comparing.
    EXPECT_EQ(drives[0].Path, std::filesystem::canonical(std::getenv("HOME")).string());
    // The junk written above would read as unsound, so a sound record shows that the enumeration
    // replaced it.
    EXPECT_TRUE(LoadDriveLetterRecord(path).Sound);
}

}  // namespace
