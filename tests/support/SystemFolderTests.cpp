/*
 * Checks how folders are created and where the program keeps its data for a user. The chain test
 * works in a folder of its own and compares both the result and the last error. The data folder is
 * computed once per process, so its test starts itself again in a new process for each setting,
 * and the checks run there.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <errhandlingapi.h>
#include <winerror.h>

#include "FreshProcess.h"
#include "platform/host/FaultInjection.h"
#include "support/DirectoryChain.h"
#include "support/PackageIdentity.h"
#include "support/PerUserDataFolder.h"
#include "support/Text.h"

namespace fs = std::filesystem;

namespace {

// Owns a new, uniquely named folder and removes it with its content at the end of the scope.
class TemporaryFolder {
public:
    TemporaryFolder() {
        // mkdtemp writes the final name over the X characters, so it needs a string it may change.
        std::string pattern = (fs::temp_directory_path() / "kivotos-system-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(DirectoryChain, CreatesEveryMissingFolder) {
    TemporaryFolder temporary;
    const std::string root = temporary.path().string();
    std::ofstream(temporary.path() / "file") << "x";
    // The cases run in order on one root: the repeated a/b/c shows that existing folders are no
    // error, and "file" is a plain file that cannot hold a folder.
    struct Case {
        std::string path;
        bool created;
        DWORD error;
        const char* expectFolder;  // relative to the root
    } cases[] = {
        {root + "/a/b/c", true, 0, "a/b/c"},
        {root + "/a/b/c", true, 0, "a/b/c"},
        {root + "/d//e/", true, 0, "d/e"},
        {root + "/back\\slash", true, 0, "back\\slash"},
        {root + "/file/inside", false, ERROR_PATH_NOT_FOUND, nullptr},
        // An existing name counts as created, whatever it is; using it reports the error.
        {root + "/file", true, 0, nullptr},
        {"", false, ERROR_PATH_NOT_FOUND, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared so that an error left by an earlier case cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(CreateDirectoryChain(Utf8ToWide(c.path).c_str()), c.created);
        if (!c.created) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        if (c.expectFolder) {
            EXPECT_TRUE(fs::is_directory(temporary.path() / c.expectFolder));
        }
    }
    EXPECT_FALSE(fs::exists(temporary.path() / "back")) << "'\\' is part of a name here";

    EXPECT_FALSE(CreateDirectoryChain(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // 32,768 characters with no zero among them: the length check has to stop at its limit, since
    // reading on would leave the buffer.
    std::vector<wchar_t> noTerminator(32768, L'a');
    EXPECT_FALSE(CreateDirectoryChain(noTerminator.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Root, slash and name come to exactly 32,767 characters. The name is far too long for the
    // file system, so the call still fails, but not for the length of the path.
    std::wstring longest = Utf8ToWide(root) + L"/" + std::wstring(32766 - root.size(), L'n');
    EXPECT_FALSE(CreateDirectoryChain(longest.c_str()));
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << "32,767 characters are accepted";
}

TEST(PerUserDataFolder, IsTheProgramsFolderInLocalAppData) {
    // The parent only starts the two runs, one with an empty package root and one with the
    // executable's folder. The copy in the new process skips this branch and does the checking.
    if (!InFreshProcess()) {
        TemporaryFolder data;
        auto executableFolder = fs::read_symlink("/proc/self/exe").parent_path();
        EXPECT_TRUE(RunInFreshProcess({{"XDG_DATA_HOME", data.path().string()}, {"KIVOTOS_HOST_PACKAGE_ROOT", ""}}));
        EXPECT_TRUE(RunInFreshProcess(
            {{"XDG_DATA_HOME", data.path().string()}, {"KIVOTOS_HOST_PACKAGE_ROOT", executableFolder.string()}}));
        return;
    }
    const std::string dataHome = std::getenv("XDG_DATA_HOME");
    const bool packaged = *std::getenv("KIVOTOS_HOST_PACKAGE_ROOT") != '\0';
    EXPECT_EQ(HasPackageIdentity(), packaged);

    // Injected before the first call, because a later one would return the kept value without
    // asking the platform.
    platform::host::InjectFailure("SHGetKnownFolderPath", E_FAIL);
    try {
        GetPerUserDataFolder();
        ADD_FAILURE() << "the known folder failure is reported";
    } catch (const winrt::hresult_error& error) {
        EXPECT_EQ(error.code(), E_FAIL);
    }

    // Succeeds after the failure above, so a failed attempt must not be kept as the answer.
    std::wstring folder = GetPerUserDataFolder();
    std::string expected = packaged ? dataHome + "/Packages/OrreryLab.Kivotos_20240612/LocalCache/Local"
                                    : dataHome + "/Orrery-Lab/Kivotos";
    EXPECT_EQ(WideToUtf8(folder), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    // With the folder removed, a second call shows that the value is kept: it returns the same
    // path and does not create the folder again.
    fs::remove_all(expected);
    EXPECT_EQ(GetPerUserDataFolder(), folder) << "computed once";
    EXPECT_FALSE(fs::exists(expected));
}

}  // namespace
