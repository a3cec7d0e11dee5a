/*
 * Checks that relative items of a configuration resolve against the folder given by
 * EnterConfigFolder. That folder is remembered between calls, so the last check depends on the
 * call made at the start of the test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "FilesTemporaryFolder.h"
#include "support/ConfigFolder.h"

namespace {

// Gives the test's process its folder back.
class ScopedCurrentFolder {
public:
    ScopedCurrentFolder() : previous_(std::filesystem::current_path()) {}
    ~ScopedCurrentFolder() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

}  // namespace

TEST(ConfigFolder, ItemsResolveAgainstTheFolderOfTheConfiguration) {
    ScopedCurrentFolder restore;
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "machines/a");
    // The current folder starts two levels above the configuration, so a "disk.vhdx" resolved
    // against the starting folder would show.
    std::filesystem::current_path(folder.path());
    EnterConfigFolder((folder / "machines/a/arona.kvt").wstring());

    struct Case {
        const char* item;
        std::wstring expected;
    } cases[] = {
        {"disk.vhdx", (folder / "machines/a/disk.vhdx").wstring()},
        {"state/arona.vmgs", (folder / "machines/a/state/arona.vmgs").wstring()},
        {"../shared/install.iso", (folder / "machines/shared/install.iso").wstring()},
        {"/srv/images/install.iso", L"/srv/images/install.iso"},
    };
    // From machines/a, "../shared/install.iso" loses its ".." and gives
    // machines/shared/install.iso; an absolute item passes unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(ConfigItemPath(c.item), c.expected);
    }

    // A configuration named without a folder keeps the folder relative items resolve against.
    EnterConfigFolder(L"arona.kvt");
    EXPECT_EQ(ConfigItemPath("disk.vhdx"), (folder / "machines/a/disk.vhdx").wstring());
}
