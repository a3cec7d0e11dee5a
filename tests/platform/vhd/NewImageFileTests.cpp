#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

#include <winerror.h>

#include "DiskTestSupport.h"
#include "vhd/NewImageFile.h"

using platform::ServiceFailure;
using platform::vhd::NewImageFile;
using vhdtest::TempFolder;

namespace {

DWORD CodeOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const ServiceFailure& error) {
        return error.Win32Code();
    }
    return ERROR_SUCCESS;
}

}  // namespace

// Until published the image has no name; publishing gives it the name with its contents.
TEST(NewImageFile, NameAppearsOnlyWhenComplete) {
    TempFolder folder;
    auto path = folder / "disk.vhdx";
    const std::uint8_t bytes[] = {1, 2, 3};
    {
        NewImageFile file(path.string());
        file.SetLength(1 << 20);
        file.Write(10, bytes);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(CodeOf([&] { NewImageFile(path.string()); }), ERROR_SUCCESS) << "a second writer may start";
        close(file.Publish());
    }
    auto content = vhdtest::ReadAll(path);
    ASSERT_EQ(content.size(), 1u << 20);
    EXPECT_EQ(content[10], 1);
    EXPECT_EQ(content[12], 3);

    // The other of two writers finds the name taken when it publishes.
    NewImageFile late((folder / "late.vhd").string());
    NewImageFile early((folder / "late.vhd").string());
    close(early.Publish());
    EXPECT_EQ(CodeOf([&] { late.Publish(); }), ERROR_FILE_EXISTS);
}

// Where the file is named while written, a failure removes it, but never a file that has
// replaced it under that name meanwhile.
TEST(NewImageFile, NamedWayRemovesOnlyItsOwnFile) {
    TempFolder folder;
    auto path = folder / "disk.vhd";
    {
        NewImageFile file(path.string(), false);
        EXPECT_TRUE(std::filesystem::exists(path));
        auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit small = previous;
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        DWORD code = CodeOf([&] { file.Fill(0, 1 << 20, 0xFF); });
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
        EXPECT_EQ(code, static_cast<DWORD>(ERROR_HANDLE_DISK_FULL));
    }
    EXPECT_TRUE(folder.Entries().empty());

    {
        NewImageFile file(path.string(), false);
        std::filesystem::rename(path, folder / "moved.vhd");
        { std::ofstream(path) << "someone else's"; }
    }
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"disk.vhd", "moved.vhd"}));
    EXPECT_EQ(vhdtest::ReadAll(path).size(), 14u);
}

// A disk holds what its guest holds: only its owner may read it, whatever the umask allows.
TEST(NewImageFile, ThePublishedImageIsTheOwnersAlone) {
    TempFolder folder;
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::to_string(mask) + (unnamed ? " unnamed" : " named"));
            auto path = folder / ("disk" + std::to_string(mask) + (unnamed ? "u" : "n") + ".vhd");
            mode_t previous = umask(mask);
            {
                NewImageFile file(path.string(), unnamed);
                file.SetLength(4096);
                close(file.Publish());
            }
            umask(previous);
            struct stat published {};
            ASSERT_EQ(stat(path.c_str(), &published), 0);
            EXPECT_EQ(published.st_mode & 07777, 0600u);
        }
    }
}
