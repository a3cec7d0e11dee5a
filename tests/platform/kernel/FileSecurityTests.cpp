// Files' security as the program asks for it: a file's owner, and new files for their owner alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <aclapi.h>
#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <sddl.h>
#include <winbase.h>
#include <winerror.h>
#include <winnt.h>

#include "FilesTemporaryFolder.h"
#include "kernel/UtfText.h"

namespace {

// Lets unique_ptr release security descriptors, which these calls allocate for the caller to free
// with LocalFree.
struct LocalFreer {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

std::wstring Wide(const std::filesystem::path& path) { return platform::Utf8ToWide(path.string()); }

// Returns the owner as SID text. Failures come back as text too, so that a failed comparison shows
// what went wrong.
std::string OwnerOf(const std::filesystem::path& path) {
    // Access 0 asks to neither read nor write the contents. The fifo test depends on this open
    // returning with no writer at the other end.
    HANDLE file = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "cannot open";
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD result = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                   &descriptor);
    // Closed before the result is looked at, so that the error return leaves no handle open
    // either.
    CloseHandle(file);
    if (result != ERROR_SUCCESS) return "error " + std::to_string(result);
    // `owner` points into the descriptor, which must therefore live until the SID has been read.
    std::unique_ptr<void, LocalFreer> held(descriptor);
    // S-1-22-1-<uid>: Unix identities' authority, then the user's id.
    const auto* sid = static_cast<const SID*>(owner);
    DWORD parts[2] = {};
    // SubAuthority is declared with a single element though a SID may hold more, so both numbers
    // are copied out by offset instead of indexed.
    std::memcpy(parts, reinterpret_cast<const BYTE*>(sid) + offsetof(SID, SubAuthority), sizeof parts);
    // The authority is six bytes with the highest first, so 22 sits in the last. With a first part
    // of 1, user 1000 reads S-1-22-1-1000.
    if (sid->SubAuthorityCount != 2 || sid->IdentifierAuthority.Value[5] != 22 || parts[0] != 1) return "not a user";
    return "S-1-22-1-" + std::to_string(parts[1]);
}

TEST(FileSecurity, TheOwnerIsTheFilesLinuxUserAlsoForALinkOrAFifo) {
    TemporaryFolder folder;
    const auto file = folder.path() / "file", fifo = folder.path() / "fifo", link = folder.path() / "link";
    std::ofstream(file) << "x";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(file, link);
    const std::string user = "S-1-22-1-" + std::to_string(::geteuid());
    EXPECT_EQ(OwnerOf(file), user);
    EXPECT_EQ(OwnerOf(fifo), user) << "asking must not wait for a writer";
    EXPECT_EQ(OwnerOf(link), user);
    if (::geteuid() == 0) {
        // Root can give the file to a bare number, with no such account needed. This shows that
        // the owner is read from the file and not taken from the running process.
        ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0);
        EXPECT_EQ(OwnerOf(file), "S-1-22-1-4242");
    }
}

TEST(FileSecurity, ANewFileForItsOwnerAloneGrantsNobodyElseAnything) {
    TemporaryFolder folder;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The text describes a protected list with one entry: full access for the file's owner.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    std::unique_ptr<void, LocalFreer> held(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const auto path = folder.path() / "private";
    // CREATE_NEW fails on an existing file, so the mode checked below comes from this creation.
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Only that descriptor is known; any other is refused rather than taken for it.
    for (const wchar_t* text : {L"D:(A;;FA;;;WD)", L"", L"D:P(A;;FA;;;OW)x"}) {
        // The last text is the known one with a letter added, so a match on its beginning is not
        // enough.
        PSECURITY_DESCRIPTOR other = nullptr;
        EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &other, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

}  // namespace
