// The enhanced session's shared folder: exactly the shared drives, by their names, gone at the end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "presenters/spice/SharedDriveView.h"

using platform::presenters::spice::SharedDriveEntry;
using platform::presenters::spice::SharedDriveEntryName;
using platform::presenters::spice::SharedDriveView;

namespace {

// Each test gets a fresh temporary tree with three folders that play the drives, and removes it
// afterwards. The tests hand some of those folders to a view through Show, then compare the names
// it returns with what Listing reads back from the disk.
class SharedDriveViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/kivotos-view-test-XXXXXX";
        // mkdtemp replaces the X's in place, so the name has to be a writable array and root can
        // only be taken from it afterwards.
        ASSERT_NE(::mkdtemp(name), nullptr);
        root = name;
        // Only a path at this point: the first two tests leave it to the view to make the folder,
        // the third makes it beforehand.
        parent = root / "views";
        for (const char* folder : {"home", "stick", "other"}) std::filesystem::create_directory(root / folder);
        std::ofstream(root / "home" / "notes.txt") << "notes";
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string Path(const char* name) const { return (root / name).string(); }

    // name -> link target, of everything in the folder
    static std::map<std::string, std::string> Listing(const std::filesystem::path& folder) {
        std::map<std::string, std::string> listing;
        // The iterator gives entries in no fixed order; the map sorts them by name, so a listing
        // can be compared whole.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            listing[entry.path().filename().string()] = entry.is_symlink()
                                                            ? std::filesystem::read_symlink(entry.path()).string()
                                                            : "(not a link)";
        return listing;
    }

    std::filesystem::path root, parent;
};

TEST_F(SharedDriveViewTest, HoldsOneLinkASharedDriveUnderItsNameAndGoesAtTheEnd) {
    std::filesystem::path folder;
    {
        // The view lives in this block only, so its destructor runs at the closing brace. The
        // folder's path is copied out to be looked up after that.
        SharedDriveView view(parent);
        folder = view.Folder();
        EXPECT_EQ(folder.parent_path(), parent);
        EXPECT_TRUE(Listing(folder).empty());
        struct stat status {};
        ASSERT_EQ(::stat(parent.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        // 0222 covers the write bits of owner, group and others, so even the owner's must be off
        // between calls to Show.
        EXPECT_EQ(status.st_mode & 0222, 0u) << "nothing can be added beside the drives";
        EXPECT_EQ(status.st_mode & 077, 0u);

        auto shown = view.Show({{"Home (C:)", Path("home")}, {"Stick (E:)", Path("stick")}});
        EXPECT_EQ(shown, (std::vector<std::string>{"Home (C:)", "Stick (E:)"}));
        EXPECT_EQ(Listing(folder),
                  (std::map<std::string, std::string>{{"Home (C:)", Path("home")}, {"Stick (E:)", Path("stick")}}));
        // Reading a file through the link shows that it leads to the drive's contents, which
        // comparing link targets alone would not.
        std::ifstream notes(folder / "Home (C:)" / "notes.txt");
        std::string text;
        notes >> text;
        EXPECT_EQ(text, "notes");

        // The stick goes, another drive comes: the folder follows, the home link stays.
        view.Show({{"Home (C:)", Path("home")}, {"Other (F:)", Path("other")}});
        EXPECT_EQ(Listing(folder),
                  (std::map<std::string, std::string>{{"Home (C:)", Path("home")}, {"Other (F:)", Path("other")}}));
        view.Show({});
        EXPECT_TRUE(Listing(folder).empty());
        // One link is put back so that the destructor has a folder with something in it to remove,
        // and the check on notes.txt below can tell whether the link was followed.
        view.Show({{"Home (C:)", Path("home")}});
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(root / "home" / "notes.txt")) << "the drives themselves stay";
    EXPECT_TRUE(std::filesystem::is_empty(parent));
}

TEST_F(SharedDriveViewTest, ADriveThatWouldShowSomethingElseIsLeftOut) {
    std::filesystem::create_directory_symlink(root / "other", root / "linked");
    std::ofstream(root / "file") << "x";
    SharedDriveView view(parent);
    struct Case {
        const char* what;
        SharedDriveEntry drive;
        std::string entry;  // empty: left out
    };
    // In the first case only the slashes change, each to an underscore, and the dots may stay
    // because they no longer form a path component. The ".." case leads to the folder "other",
    // which exists, so it is left out for its form and not for a missing target.
    const Case cases[] = {
        {"a slash in the name names no path", {"a/../b (D:)", Path("stick")}, "a_.._b (D:)"},
        {"a name that is only dots", {"..", Path("stick")}, ""},
        {"no name", {"", Path("stick")}, ""},
        {"a mount point that is a link", {"Linked (G:)", Path("linked")}, ""},
        {"a path through \"..\"", {"Up (H:)", Path("stick") + "/../other"}, ""},
        {"a relative path", {"Relative (I:)", "stick"}, ""},
        {"a file", {"File (J:)", Path("file")}, ""},
        {"nothing there", {"Gone (K:)", Path("gone")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One view serves all the cases: each Show replaces what the one before put there, so the
        // sizes 1 and 0 below also show that no earlier entry lingers.
        auto shown = view.Show({c.drive});
        EXPECT_EQ(shown, c.entry.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.entry});
        EXPECT_EQ(Listing(view.Folder()).size(), c.entry.empty() ? 0u : 1u);
    }
    EXPECT_EQ(SharedDriveEntryName("Home (C:)"), "Home (C:)");
}

TEST_F(SharedDriveViewTest, TheFoldersThatEndedSessionsLeftBehindGoWithoutFollowingTheirLinks) {
    std::filesystem::create_directories(parent);
    // The view throws for a parent that others can enter, as the last test shows with 0755, so
    // this one is narrowed to 0700 first.
    std::filesystem::permissions(parent, std::filesystem::perms::owner_all);
    auto abandoned = parent / "session-999999999-1";  // no such process
    // The number in the name is a process id. The parent of the test process is still alive while
    // the test runs, so this folder counts as in use.
    auto running = parent / ("session-" + std::to_string(::getppid()) + "-1");
    for (const auto& folder : {abandoned, running}) {
        std::filesystem::create_directory(folder);
        std::filesystem::create_directory_symlink(root / "home", folder / "Home (C:)");
        // The mode comes last, since making the link needs write permission. At 0500 the view has
        // to get past a read-only folder to remove the abandoned one.
        std::filesystem::permissions(folder, std::filesystem::perms(0500));
    }
    SharedDriveView view(parent);
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_TRUE(std::filesystem::exists(running / "Home (C:)"));
    EXPECT_TRUE(std::filesystem::exists(root / "home" / "notes.txt"));
    // Without write permission on this folder, remove_all in TearDown could not delete the link
    // inside it.
    std::filesystem::permissions(running, std::filesystem::perms::owner_all);
}

TEST_F(SharedDriveViewTest, AParentThatIsNotThisUsersPrivateFolderIsRefused) {
    std::filesystem::create_directory(root / "open");
    std::filesystem::permissions(root / "open", std::filesystem::perms(0755));
    EXPECT_THROW(SharedDriveView view(root / "open"), std::system_error);
    std::filesystem::create_directory_symlink(parent.parent_path() / "home", root / "alias");
    EXPECT_THROW(SharedDriveView view(root / "alias"), std::system_error);
}

}  // namespace
