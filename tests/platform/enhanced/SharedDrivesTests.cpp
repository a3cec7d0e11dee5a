// The person's drives in a real guest: the guest's shared folder lists the drive the
// configuration names and nothing else, reads and writes it, and a volume mounted during the
// session joins it.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "DesktopGuestSupport.h"

namespace desktoptest {
namespace {

// A small labelled volume with one file on it, mounted where the desktop mounts a stick (loop
// devices need root, which mounting does too).
class Volume {
public:
    Volume(const std::filesystem::path& folder, const std::string& label, const std::string& file,
           const std::string& text)
        : image_(folder / (label + ".img")), point_(std::filesystem::path("/media") / UserName() / label) {
        auto content = folder / (label + ".content");
        std::filesystem::create_directories(content);
        std::ofstream(content / file) << text;
        Run("mkfs.ext4 -q -F -L '" + label + "' -d '" + content.string() + "' '" + image_.string() + "' 4M");
        std::filesystem::create_directories(point_);
        mounted_ = Run("mount -o loop '" + image_.string() + "' '" + point_.string() + "' && echo mounted") ==
                   "mounted";
    }
    ~Volume() {
        if (mounted_) Run("umount '" + point_.string() + "'");
        std::error_code ignored;
        std::filesystem::remove(point_, ignored);
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;
    bool Mounted() const { return mounted_; }
    const std::filesystem::path& Point() const { return point_; }

    static std::string UserName() { return Run("id -un"); }

private:
    std::filesystem::path image_, point_;
    bool mounted_ = false;
};

// The names of a WebDAV listing ("WEBDAV a b"), its %XX escapes undone; the names are the
// ends of the hrefs, so one with a space reads as two words: the answer is split on the known
// names instead.
bool Lists(const std::string& answer, const std::set<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        if (answer[i] == '%' && i + 2 < answer.size()) {
            text += static_cast<char>(std::stoi(answer.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            text += answer[i];
        }
    }
    std::string expected = "WEBDAV";
    for (const auto& name : names) expected += " " + name;  // sorted, as the guest sorts them
    return text == expected;
}

std::string Url(const std::string& name) {
    std::string out;
    for (char c : name) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

class SharedDrives : public DesktopGuestProgram {
protected:
    void SetUp() override {
        DesktopGuestProgram::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (::geteuid() != 0) GTEST_SKIP() << "mounting the test's volumes needs root";
        // The program's home folder (drive C) and its record of drive letters are the test's own.
        home = std::filesystem::path(PathOf("home"));
        std::filesystem::create_directories(home);
        std::ofstream(home / "private.txt") << "not for the guest";
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", PathOf("data").c_str(), 1);
    }
    void TearDown() override {
        DesktopGuestProgram::TearDown();
        for (const auto& [name, value] : saved)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }

    std::filesystem::path home;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// D is named, E is not; F is mounted during the session with dynamic drives on.
TEST_F(SharedDrives, TheGuestSeesTheNamedDriveReadsAndWritesItAndAVolumeMountedLaterJoins) {
    const std::string text = "from the host's stick " + tag;
    const auto expected = PathOf("hello.expected");
    std::ofstream(expected, std::ios::binary) << text;
    Volume named(PathOf("volumes"), "NAMED" + tag.substr(0, 4), "hello.txt", text);
    Volume other(PathOf("volumes"), "OTHER" + tag.substr(0, 4), "other.txt", "not for the guest");
    ASSERT_TRUE(named.Mounted() && other.Mounted()) << "the test's volumes could not be mounted";
    const std::string d = named.Point().filename().string() + " (D:)";
    const std::string e = other.Point().filename().string() + " (E:)";

    ASSERT_NO_FATAL_FAILURE(
        Start("Drives", {{"RedirectDrives", true}, {"RedirectDynamicDrives", true}, {"Drives", {"D"}}}));
    // spice-gtk's own folder for files copied through the clipboard sits beside the drives; it
    // holds nothing of this computer's.
    EXPECT_TRUE(Eventually(
        "webdav-list /",
        [&](const std::string& a) {
            return Lists(a, {".spice-clipboard", d});
        },
        60s))
        << last << "\n"
        << Ask("log webdavd");
    EXPECT_EQ(Ask("webdav-get " + Url(d) + "/hello.txt"),
              "WEBDAVGET " + desktoptest::Run("sha256sum < '" + expected + "' | cut -d' ' -f1"));

    const std::string back = "from the guest " + tag;
    EXPECT_EQ(Ask("webdav-put " + Url(d) + "/from-guest.txt " + Hex(back)), "WEBDAVPUT 201");
    EXPECT_EQ(Bytes((named.Point() / "from-guest.txt").string()), back);

    // Neither the unnamed volume nor the home folder, by any name.
    for (const std::string& hidden : {e, std::string("Home (C:)"), std::string("..")}) {
        SCOPED_TRACE(hidden);
        EXPECT_EQ(Ask("webdav-get " + Url(hidden) + "/other.txt"), "WEBDAVGET none");
        EXPECT_EQ(Ask("webdav-get " + Url(hidden) + "/private.txt"), "WEBDAVGET none");
    }

    Volume later(PathOf("volumes"), "LATER" + tag.substr(0, 4), "later.txt", "mounted during the session");
    ASSERT_TRUE(later.Mounted());
    const std::string f = later.Point().filename().string() + " (F:)";
    EXPECT_TRUE(Eventually(
        "webdav-list /",
        [&](const std::string& a) {
            return Lists(a, {".spice-clipboard", d, f});
        },
        60s))
        << last << "\n"
        << Trace();
    EXPECT_NE(Ask("webdav-get " + Url(f) + "/later.txt"), "WEBDAVGET none");
}

// The guest's own view of the shared folder, on its screen: the home folder as "Home (C:)" with
// its files. With KIVOTOS_SCREENSHOTS set the main window is saved there as the picture of it.
TEST_F(SharedDrives, TheGuestShowsTheHomeDriveAndItsFilesInItsFolderListing) {
    std::filesystem::remove(home / "private.txt");
    std::ofstream(home / "notes.txt") << "Things to take to the meeting.\n";
    std::ofstream(home / "Budget 2027.ods") << "not really a spreadsheet";
    std::filesystem::create_directories(home / "Photos");
    std::ofstream(home / "Photos" / "harbour.png") << "not really a picture";

    ASSERT_NO_FATAL_FAILURE(Start("Home", {{"RedirectDrives", true}, {"Drives", {"C"}}}));
    // Hidden entries (spice-gtk's clipboard folder) left out, as a file manager leaves them.
    const std::string shown =
        "SHOWFOLDER Home (C:)|Home (C:)/Budget 2027.ods|Home (C:)/Photos|Home (C:)/notes.txt";
    EXPECT_TRUE(Eventually("show-folder /", [&](const std::string& a) { return a == shown; }, 60s))
        << last << "\n"
        << Ask("log xterm") << "\n"
        << Ask("log webdavd");

    if (const char* folder = std::getenv("KIVOTOS_SCREENSHOTS"); folder && *folder && last == shown) {
        // A window of a size people use, the guest's screen following it (the listing stays at
        // its top left); the guest's new frame reaches the window on the display's next updates.
        const std::string before = Ask("mode");
        ASSERT_TRUE(display.ResizeWindow(Title(), 1040, 820));
        EXPECT_TRUE(Eventually("mode", [&](const std::string& a) { return a != before && a != "MODE none"; }, 30s))
            << last;
        // Only for the picture: no signal tells when the listing has been drawn at the new size.
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(display.SaveWindow(Title(), std::string(folder) + "/enhanced-session-drive.png"), "");
    }
    EXPECT_EQ(Ask("hide-folder"), "HIDEFOLDER 1");
    EXPECT_EQ(Ask("hide-folder"), "HIDEFOLDER 0");
}

}  // namespace
}  // namespace desktoptest
