// Root running a user's machine leaves in the user's folder only files the user owns.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <fileapi.h>
#include <handleapi.h>

#include "kernel/ReplacementFile.h"
#include "kernel/UtfText.h"

namespace {

TEST(FolderOwnership, FilesRootMakesInAUsersFolderAreTheUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make files for another user";
    // An array and not a literal, because mkdtemp writes the chosen name over the X's. The paths
    // below are built from it afterwards.
    char pattern[] = "/tmp/kivotos-ownership-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root(pattern), users = root / "users", roots = root / "roots";
    std::filesystem::create_directories(users);
    std::filesystem::create_directories(roots);
    // The user and group ids differ, so that a mix-up of the two would show. The other folder
    // stays root's.
    ASSERT_EQ(::chown(users.c_str(), 4242, 4343), 0);
    struct Case {
        const char* name;
        // Makes a file at a path where none exists yet. An ASSERT inside leaves only the lambda;
        // the stat that follows then tells whether a file is there.
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"a new owner-only file",
         [](const std::filesystem::path& path) { ::close(platform::CreateOwnerOnlyFile(path)); }},
        {"a file replaced as a whole",
         [](const std::filesystem::path& path) {
             // The content is written through the descriptor, and Commit() must follow before the
             // file is looked for under its path.
             platform::ReplacementFile file(path);
             ASSERT_EQ(::write(file.Descriptor(), "x", 1), 1);
             file.Commit();
         }},
        {"a file the program creates",
         [](const std::filesystem::path& path) {
             HANDLE file = CreateFileW(platform::Utf8ToWide(path.string()).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
             ASSERT_NE(file, INVALID_HANDLE_VALUE);
             CloseHandle(file);
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        struct stat status {};
        testCase.make(users / "made");
        ASSERT_EQ(::stat((users / "made").c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 4242u);
        EXPECT_EQ(status.st_gid, 4343u);
        // The same way of making a file, in root's folder: the owner has to follow the folder, not
        // be one fixed user.
        testCase.make(roots / "made");
        ASSERT_EQ(::stat((roots / "made").c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 0u) << "root's own folder keeps root's files";
        // Both are removed so that the next row makes its own file: CREATE_NEW would fail on a
        // leftover, and stat could report the owner of the earlier one.
        std::filesystem::remove(users / "made");
        std::filesystem::remove(roots / "made");
    }
    std::filesystem::remove_all(root);
}

}  // namespace
