/*
 * Checks how PathRelativePathToW leads from one path to another, and which error it leaves when it
 * cannot. Relative turns a refusal into an empty optional, so a test can compare the path directly
 * and then read GetLastError.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>

#include <errhandlingapi.h>
#include <fileapi.h>
#include <shlwapi.h>
#include <winerror.h>

#include "FilesTemporaryFolder.h"

namespace {

// The target is passed as a plain file each time; only the starting path varies between file and
// folder. A MAX_PATH buffer is what the function expects, as it takes no size.
std::optional<std::wstring> Relative(const std::wstring& from, DWORD fromAttributes, const std::wstring& to) {
    wchar_t buffer[MAX_PATH];
    if (!PathRelativePathToW(buffer, from.c_str(), fromAttributes, to.c_str(), FILE_ATTRIBUTE_NORMAL))
        return std::nullopt;
    return std::wstring(buffer);
}

// Zero stands for a path that cannot be examined, which the caller treats as a missing file
// system.
dev_t DeviceOf(const char* path) {
    struct stat information {};
    return ::stat(path, &information) == 0 ? information.st_dev : 0;
}

}  // namespace

// The attribute decides where the path starts. As a file, "/vm/a.kvt" starts from "/vm", so
// "/isos/image.iso" needs one step up: "../isos/image.iso". As a folder, "/vm" is itself the
// start. In the last case "./x/.." and the double slash are folded as text, since "x" does not
// exist.
TEST(PathRelativePath, LeadsFromTheFolderOfAFileOrFromAFolder) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "vm");
    std::filesystem::create_directories(folder / "isos");
    std::wstring root = folder.Wide();
    struct Case {
        std::wstring from;
        DWORD fromAttributes;
        std::wstring to;
        std::wstring expected;
    } cases[] = {
        {root + L"/vm/a.kvt", FILE_ATTRIBUTE_NORMAL, root + L"/vm/image.iso", L"./image.iso"},
        {root + L"/vm/a.kvt", FILE_ATTRIBUTE_NORMAL, root + L"/vm/disks/new/d.vhdx", L"./disks/new/d.vhdx"},
        {root + L"/vm/a.kvt", FILE_ATTRIBUTE_NORMAL, root + L"/isos/image.iso", L"../isos/image.iso"},
        {root + L"/vm/a.kvt", FILE_ATTRIBUTE_NORMAL, root + L"/image.iso", L"../image.iso"},
        {root + L"/vm", FILE_ATTRIBUTE_DIRECTORY, root + L"/vm/image.iso", L"./image.iso"},
        {root + L"/vm/./x/../a.kvt", FILE_ATTRIBUTE_NORMAL, root + L"/isos//image.iso", L"../isos/image.iso"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.from.begin(), c.from.end()));
        EXPECT_EQ(Relative(c.from, c.fromAttributes, c.to), c.expected);
    }
}

TEST(PathRelativePath, RefusesAPathBetweenTwoFileSystems) {
    // Skipped where /dev/shm is absent or shares a device with the temporary folder, because then
    // there is no boundary to cross.
    if (DeviceOf("/dev/shm") == 0 || DeviceOf("/dev/shm") == DeviceOf(std::filesystem::temp_directory_path().c_str()))
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    TemporaryFolder folder;
    SetLastError(0);
    // The folder "missing" does not exist, so the file system has to be told from a parent that
    // does.
    EXPECT_EQ(Relative(folder.Wide("a.kvt"), FILE_ATTRIBUTE_NORMAL, L"/dev/shm/missing/image.iso"), std::nullopt);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
}

TEST(PathRelativePath, RefusesMissingArgumentsAndResultsThatDoNotFit) {
    wchar_t buffer[MAX_PATH];
    EXPECT_FALSE(PathRelativePathToW(buffer, nullptr, 0, L"/a", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(PathRelativePathToW(nullptr, L"/a", 0, L"/b", 0));

    TemporaryFolder folder;
    // The 300 letters alone exceed MAX_PATH, which is 260, so the result cannot fit however short
    // its lead is.
    std::wstring deep = folder.Wide() + L"/" + std::wstring(300, L'x') + L"/image.iso";
    // Cleared first, so the code read below must come from this call.
    SetLastError(0);
    EXPECT_EQ(Relative(folder.Wide("a.kvt"), FILE_ATTRIBUTE_NORMAL, deep), std::nullopt);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}
