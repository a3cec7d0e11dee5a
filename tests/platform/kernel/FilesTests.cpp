/*
 * File calls of the Win32 API are checked against real files in a temporary folder, with the
 * outcome confirmed through the host's own file functions. Small helpers open a path, turn an open
 * into an error code, request a deletion through a handle, and collect a directory listing.
 * Handles carry most of the state under test: access rights, share modes, file position and
 * pending deletion. Tests therefore depend on which handles are open at each step and on the order
 * in which they close. The last error is read directly after the call it belongs to, since a later
 * call may replace it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <synchapi.h>
#include <winerror.h>

#include "FilesTemporaryFolder.h"

namespace {

// With everything shared, the handle stands in the way of no later open, so a refusal must come
// from something else.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Failure is INVALID_HANDLE_VALUE, not null. The caller closes the handle.
HANDLE Open(const std::wstring& path, DWORD access, DWORD share = ShareAll, DWORD disposition = OPEN_EXISTING,
            DWORD flags = 0) {
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// The open's result: 0 for success (the handle is closed again), else the last error.
DWORD OpenError(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    HANDLE file = Open(path, access, share, disposition, flags);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    // Returned even where a successful open leaves a last error, as CREATE_ALWAYS does with
    // ERROR_ALREADY_EXISTS on an existing file.
    return 0;
}

// Only marks the file, or with `remove` false takes the mark away again. The name goes when the
// last handle closes, and the handle needs the DELETE right.
bool RequestDeletion(HANDLE file, bool remove = true) {
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

// What the tests compare of a directory record. The tag tells the kind of link and has a meaning
// only when the reparse-point attribute is set.
struct Entry {
    DWORD attributes;
    DWORD tag;
};

// Every entry of a listing by name, read in batches of `bufferSize` bytes.
std::map<std::wstring, Entry> List(HANDLE directory, DWORD bufferSize, int& batches) {
    // Elements of eight bytes give the buffer the alignment the records need, which a plain byte
    // vector would not promise. `bufferSize` should be a multiple of 8, or the storage is smaller
    // than the size passed on.
    std::vector<ULONGLONG> storage(bufferSize / sizeof(ULONGLONG));
    std::map<std::wstring, Entry> entries;
    batches = 0;
    // The first call starts from the top even if the handle was listed before. The later ones use
    // the plain class, because restarting each time would return the first batch forever.
    FILE_INFO_BY_HANDLE_CLASS listing = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(directory, listing, storage.data(), bufferSize)) {
        listing = FileIdBothDirectoryInfo;
        ++batches;
        auto* bytes = reinterpret_cast<const unsigned char*>(storage.data());
        // Records form a chain within the batch: each offset counts from the start of its own
        // record, and 0 marks the last one.
        for (;;) {
            auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            // The name has no terminator and its length is in bytes, hence the division. For a
            // link, EaSize carries the reparse tag instead of a size.
            entries[std::wstring(info->FileName, info->FileNameLength / sizeof(WCHAR))] = {info->FileAttributes,
                                                                                           info->EaSize};
            if (!info->NextEntryOffset) break;
            EXPECT_EQ(info->NextEntryOffset % 8, 0u);
            bytes += info->NextEntryOffset;
        }
    }
    // Any failure ends the loop, so this tells a finished listing from a broken one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    return entries;
}

}  // namespace

TEST(Files, DispositionsCreateOpenAndRefuseAsThePlatformDoes) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        bool exists;
        DWORD disposition;
        DWORD error;            // 0: opens
        DWORD lastErrorOnOpen;  // what the last error says after a successful open
        // Null means that no file may exist afterwards, while "" means an empty one.
        const char* content;    // afterwards
    } cases[] = {
        {"new-missing", false, CREATE_NEW, 0, 0, ""},
        {"new-existing", true, CREATE_NEW, ERROR_FILE_EXISTS, 0, "old"},
        {"always-missing", false, CREATE_ALWAYS, 0, 0, ""},
        {"always-existing", true, CREATE_ALWAYS, 0, ERROR_ALREADY_EXISTS, ""},
        {"open-missing", false, OPEN_EXISTING, ERROR_FILE_NOT_FOUND, 0, nullptr},
        {"open-existing", true, OPEN_EXISTING, 0, 0, "old"},
        {"openalways-missing", false, OPEN_ALWAYS, 0, 0, ""},
        {"openalways-existing", true, OPEN_ALWAYS, 0, ERROR_ALREADY_EXISTS, "old"},
        {"truncate-missing", false, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND, 0, nullptr},
        {"truncate-existing", true, TRUNCATE_EXISTING, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exists) WriteBytes(folder / c.name, "old");
        // A value no case expects, so a successful open has to set the last error itself, to 0 or
        // ERROR_ALREADY_EXISTS. A leftover 0 would otherwise pass unnoticed.
        SetLastError(12345);
        // TRUNCATE_EXISTING needs GENERIC_WRITE, so every case asks for it.
        HANDLE file = Open(folder.Wide(c.name), GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        if (c.error) {
            EXPECT_EQ(file, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        } else {
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.lastErrorOnOpen);
            CloseHandle(file);
        }
        if (c.content)
            EXPECT_EQ(ReadBytes(folder / c.name), c.content);
        else
            EXPECT_FALSE(std::filesystem::exists(folder / c.name));
    }
    // A missing parent folder is reported differently from a missing file in an existing folder.
    EXPECT_EQ(OpenError(folder.Wide("no-such-folder/file"), GENERIC_READ, 0, OPEN_EXISTING),
              static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // The file exists by now because the first case created it.
    EXPECT_EQ(OpenError(L"\\\\?\\" + folder.Wide("new-missing"), GENERIC_READ, 0, OPEN_EXISTING), 0u)
        << "the extended-length prefix is dropped";
    EXPECT_EQ(OpenError(folder.Wide(), GENERIC_READ, ShareAll, OPEN_EXISTING), static_cast<DWORD>(ERROR_ACCESS_DENIED))
        << "a directory needs backup semantics";
    EXPECT_EQ(OpenError(folder.Wide(), GENERIC_READ, ShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS), 0u);
}

TEST(Files, ReadOnlyAttributeFollowsTheWriteBitsAndBindsEveryone) {
    TemporaryFolder folder;
    WriteBytes(folder / "file", "data");
    std::wstring file = folder.Wide("file");
    // FILE_ATTRIBUTE_NORMAL stands for having no other attribute, so it is compared as a whole
    // value and not as a bit.
    EXPECT_EQ(GetFileAttributesW(file.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW(folder.Wide().c_str()), FILE_ATTRIBUTE_DIRECTORY);

    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    // The mask 0222 covers the write bits of owner, group and others, and all three must be gone.
    EXPECT_EQ(ModeOf(folder / "file") & 0222, 0u);
    EXPECT_EQ(GetFileAttributesW(file.c_str()), FILE_ATTRIBUTE_READONLY);
    // Tests run as root, which the host's permissions let through: the attribute still holds.
    EXPECT_EQ(OpenError(file, GENERIC_WRITE, ShareAll, OPEN_EXISTING), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Asks only to read, but CREATE_ALWAYS would empty the file, so the attribute refuses it too.
    EXPECT_EQ(OpenError(file, GENERIC_READ, ShareAll, CREATE_ALWAYS), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileW(file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Opening with the DELETE right is allowed on a read-only file. The refusal comes only when
    // the deletion is requested.
    HANDLE handle = Open(file, DELETE | FILE_READ_ATTRIBUTES);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(RequestDeletion(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(handle);
    EXPECT_EQ(ReadBytes(folder / "file"), "data");

    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL));
    // Only the owner's write bit is required to return; the test leaves the other two open.
    EXPECT_EQ(ModeOf(folder / "file") & 0200, 0200u);
    EXPECT_TRUE(DeleteFileW(file.c_str()));
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Files, OverlappedRecordsReadAndWriteAtTheirOffset) {
    TemporaryFolder folder;
    HANDLE file = Open(folder.Wide("data"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Manual-reset, so the wait below leaves it signalled for GetOverlappedResult.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    // The file is still empty, so this write starts beyond its end and leaves bytes 0 to 3 to be
    // filled later.
    overlapped.Offset = 4;
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "tail", 4, &done, &overlapped));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "completion signals the record's event";
    EXPECT_TRUE(GetOverlappedResult(file, &overlapped, &done, TRUE));
    EXPECT_EQ(done, 4u);
    // The write through the record did not move the handle's own position, which is still 0, so
    // "head" lands in front of "tail".
    ASSERT_TRUE(WriteFile(file, "head", 4, &done, nullptr)) << "without a record: at the handle's position";
    EXPECT_EQ(ReadBytes(folder / "data"), "headtail");

    char buffer[8] = {};
    // From offset 2 only 6 of the 8 bytes are left, and a short read counts as success.
    overlapped.Offset = 2;
    ASSERT_TRUE(ReadFile(file, buffer, 8, &done, &overlapped));
    EXPECT_EQ(std::string(buffer, done), "adtail");
    // Exactly at the end of the 8 bytes, a read with a record fails, unlike the plain read further
    // down, which succeeds with a count of 0.
    overlapped.Offset = 8;
    EXPECT_FALSE(ReadFile(file, buffer, 8, &done, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));

    LARGE_INTEGER distance{}, position{};
    // A distance of zero from the end leaves the position at the file's size.
    ASSERT_TRUE(SetFilePointerEx(file, distance, &position, FILE_END));
    EXPECT_EQ(position.QuadPart, 8);
    EXPECT_TRUE(ReadFile(file, buffer, 8, &done, nullptr)) << "a plain read at the end gives nothing";
    EXPECT_EQ(done, 0u);
    // Nine back from the end of 8 bytes would be position -1.
    distance.QuadPart = -9;
    EXPECT_FALSE(SetFilePointerEx(file, distance, &position, FILE_END));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    // SetEndOfFile cuts at the current position, so moving to 3 first shortens the file from 8
    // bytes to 3.
    distance.QuadPart = 3;
    ASSERT_TRUE(SetFilePointerEx(file, distance, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 3);
    EXPECT_TRUE(FlushFileBuffers(file));
    CloseHandle(event);
    CloseHandle(file);

    // Possible only after the first handle has closed, since that one shared nothing. Flushing
    // needs write access just as writing does, so both calls fail on this handle.
    HANDLE reader = Open(folder.Wide("data"), GENERIC_READ);
    EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(FlushFileBuffers(reader));
    CloseHandle(reader);
}

TEST(Files, ShareModesOfOpenHandlesAreHonoured) {
    TemporaryFolder folder;
    WriteBytes(folder / "file", "data");
    std::wstring path = folder.Wide("file");
    // Reads and shares only reading. A later open must ask for no more than this handle shares,
    // and must itself share the reading this handle does.
    HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenError(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), 0u);
    // Sharing everything does not help the newcomer, because the reader does not share writing.
    EXPECT_EQ(OpenError(path, GENERIC_WRITE, ShareAll, OPEN_EXISTING), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(OpenError(path, GENERIC_READ, 0, OPEN_EXISTING), static_cast<DWORD>(ERROR_SHARING_VIOLATION))
        << "a new open must share what the old one uses";
    EXPECT_EQ(OpenError(path, FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING), 0u) << "attributes alone never conflict";
    // Truncating counts as writing, and the conflict has to be found before the file is touched,
    // as the next check confirms.
    EXPECT_EQ(OpenError(path, GENERIC_READ, ShareAll, CREATE_ALWAYS), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadBytes(folder / "file"), "data") << "a refused open truncates nothing";
    // Deleting and moving by name both need delete sharing, which the reader did not grant.
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileExW(path.c_str(), folder.Wide("moved").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(reader);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST(Files, DeletionRequestsTakeEffectWhenTheLastHandleCloses) {
    TemporaryFolder folder;
    WriteBytes(folder / "file", "data");
    std::wstring path = folder.Wide("file");
    HANDLE first = Open(path, DELETE | GENERIC_READ);
    // Can be opened beside the first handle because that one shares everything and no deletion is
    // pending yet.
    HANDLE second = Open(path, GENERIC_READ);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(RequestDeletion(first));
    FILE_STANDARD_INFO standard{};
    // Asked through the other handle: the pending deletion belongs to the file, not to the handle
    // that requested it.
    ASSERT_TRUE(GetFileInformationByHandleEx(second, FileStandardInfo, &standard, sizeof(standard)));
    EXPECT_TRUE(standard.DeletePending);
    EXPECT_EQ(OpenError(path, GENERIC_READ, ShareAll, OPEN_EXISTING), static_cast<DWORD>(ERROR_ACCESS_DENIED))
        << "a file about to go takes no new opens";
    // Closing the handle that made the request is not enough while another is open.
    CloseHandle(first);
    EXPECT_TRUE(std::filesystem::exists(folder / "file"));
    CloseHandle(second);
    EXPECT_FALSE(std::filesystem::exists(folder / "file"));

    // Withdrawn before the close: the file stays.
    WriteBytes(folder / "kept", "data");
    HANDLE kept = Open(folder.Wide("kept"), DELETE);
    ASSERT_TRUE(RequestDeletion(kept));
    ASSERT_TRUE(RequestDeletion(kept, false));
    CloseHandle(kept);
    EXPECT_TRUE(std::filesystem::exists(folder / "kept"));
    // The kept file can be opened again, so nothing of the withdrawn request remains. Reading
    // alone does not include the right to delete.
    HANDLE withoutRight = Open(folder.Wide("kept"), GENERIC_READ);
    EXPECT_FALSE(RequestDeletion(withoutRight));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(withoutRight);

    // A folder must be empty when asked, and goes with its last handle.
    std::filesystem::create_directories(folder / "tree/inner");
    HANDLE tree = Open(folder.Wide("tree"), DELETE, ShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    // Emptiness is checked when the request is made, not at the close. The refusal leaves the
    // handle usable, so the same one succeeds once the inner folder is gone.
    EXPECT_FALSE(RequestDeletion(tree));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    std::filesystem::remove(folder / "tree/inner");
    EXPECT_TRUE(RequestDeletion(tree));
    CloseHandle(tree);
    EXPECT_FALSE(std::filesystem::exists(folder / "tree"));

    // Posix semantics remove the name at once; the handle still works.
    WriteBytes(folder / "posix", "data");
    HANDLE posix = Open(folder.Wide("posix"), DELETE | GENERIC_READ);
    FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    ASSERT_TRUE(SetFileInformationByHandle(posix, FileDispositionInfoEx, &now, sizeof(now)));
    // Checked while the handle is still open, which is the difference from an ordinary request.
    EXPECT_FALSE(std::filesystem::exists(folder / "posix"));
    char buffer[4];
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(posix, buffer, 4, &done, nullptr));
    EXPECT_EQ(done, 4u);
    CloseHandle(posix);
}

TEST(Files, ALinkOpenedItselfIsDeletedWithoutItsTarget) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "target");
    WriteBytes(folder / "target/content", "keep");
    std::filesystem::create_directory_symlink(folder / "target", folder / "link");
    std::wstring link = folder.Wide("link");
    EXPECT_EQ(GetFileAttributesW(link.c_str()), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);

    // One flag opens the link and not what it points to; the other is needed because the link
    // counts as a directory.
    HANDLE handle = Open(link, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, ShareAll, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    FILE_BASIC_INFO basic{};
    ASSERT_TRUE(GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic)));
    EXPECT_EQ(basic.FileAttributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    // Emptied so that the times just read are not written back along with the attributes.
    basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    EXPECT_TRUE(SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic)));
    ASSERT_TRUE(RequestDeletion(handle)) << "a link is no folder that has to be empty";
    CloseHandle(handle);
    // Asks about the link itself, whereas exists() would follow it to the target.
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "link"));
    EXPECT_EQ(ReadBytes(folder / "target/content"), "keep");

    // Without the flag the link is followed.
    std::filesystem::create_directory_symlink(folder / "target", folder / "link");
    handle = Open(link, FILE_READ_ATTRIBUTES, ShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_TRUE(GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic)));
    // The reparse-point bit is absent because the handle now refers to the target folder.
    EXPECT_EQ(basic.FileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(handle);
    EXPECT_TRUE(RemoveDirectoryW(link.c_str())) << "removing a directory link removes the link";
    EXPECT_EQ(ReadBytes(folder / "target/content"), "keep");
}

TEST(Files, ListingsArePackedAndMarkLinks) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "list/sub");
    WriteBytes(folder / "list/file", "12345");
    std::filesystem::create_directory_symlink(folder / "list/sub", folder / "list/dirlink");
    std::filesystem::create_symlink(folder / "list/file", folder / "list/filelink");
    for (int i = 0; i < 20; ++i) WriteBytes(folder / "list" / ("n" + std::to_string(i)), "");
    // Without any write bit, n0 has to be listed as read-only.
    chmod((folder / "list/n0").c_str(), 0444);

    HANDLE directory = Open(folder.Wide("list"), FILE_LIST_DIRECTORY, ShareAll, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(directory, INVALID_HANDLE_VALUE);
    int largeBatches = 0, smallBatches = 0;
    // Both listings use the same handle, so the second one also shows that a finished listing can
    // be started over.
    auto entries = List(directory, 32768, largeBatches);
    auto again = List(directory, 256, smallBatches);
    EXPECT_EQ(largeBatches, 1);
    // The fixed part of a record takes over 100 bytes, so 256 bytes hold at most two, and 26
    // entries need at least 13 batches.
    EXPECT_GT(smallBatches, 3) << "a small buffer continues where the last batch stopped";
    // Twenty numbered files, the file, the folder and the two links make 24; "." and ".." bring it
    // to 26.
    EXPECT_EQ(entries.size(), 26u);
    EXPECT_EQ(again.size(), entries.size()) << "the restart class starts over";
    EXPECT_EQ(entries[L"."].attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(entries[L"sub"].attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(entries[L"file"].attributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(entries[L"n0"].attributes, FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(entries[L"dirlink"].attributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(entries[L"dirlink"].tag, IO_REPARSE_TAG_SYMLINK);
    // No directory bit here: that bit is what separates a link to a folder from a link to a file.
    EXPECT_EQ(entries[L"filelink"].attributes, FILE_ATTRIBUTE_REPARSE_POINT);

    // Eight elements are 64 bytes, too few for even one record. The error differs from
    // ERROR_NO_MORE_FILES, so a caller cannot take it for the end of the listing.
    std::vector<ULONGLONG> tiny(8);
    EXPECT_FALSE(GetFileInformationByHandleEx(directory, FileIdBothDirectoryRestartInfo, tiny.data(), 64));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    CloseHandle(directory);

    HANDLE withoutListing = Open(folder.Wide("list"), FILE_READ_ATTRIBUTES, ShareAll, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS);
    // 512 elements of 8 bytes make the 4096 passed below, enough for a record, so only the missing
    // right can cause the refusal.
    std::vector<ULONGLONG> buffer(512);
    EXPECT_FALSE(GetFileInformationByHandleEx(withoutListing, FileIdBothDirectoryRestartInfo, buffer.data(), 4096));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(withoutListing);
}

TEST(Files, FullPathsAreLexicalAgainstTheCurrentDirectory) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "a/b");
    wchar_t previous[4096];
    // The current directory belongs to the whole process, so it is saved here and put back at the
    // end for the tests that follow.
    ASSERT_GT(GetCurrentDirectoryW(4096, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.Wide("a/b").c_str()));
    std::wstring base = folder.Wide("a/b");
    // Paths are worked out as text: "x" in the second case does not exist and ".." still removes
    // it. In "/../..//usr/./lib/" the climbs above the root stay at the root, the doubled slash
    // and "." disappear, and the closing slash is kept. Backslashes are ordinary characters of a
    // name, and a path with the extended-length prefix comes back untouched.
    struct Case {
        std::wstring input;
        std::wstring expected;
    } cases[] = {
        {L"x.kvt", base + L"/x.kvt"},
        {L"./x/../y.kvt", base + L"/y.kvt"},
        {L"../../c", folder.Wide("c")},
        {L"/", L"/"},
        {L"/../..//usr/./lib/", L"/usr/lib/"},
        {L"name\\with\\backslashes", base + L"/name\\with\\backslashes"},
        {L"\\\\?\\/kept/../as/is", L"\\\\?\\/kept/../as/is"},
    };
    for (const auto& c : cases) {
        // Copying wide characters to narrow ones one by one works because the inputs are plain
        // ASCII.
        SCOPED_TRACE(std::string(c.input.begin(), c.input.end()));
        wchar_t buffer[4096];
        LPWSTR filePart = nullptr;
        DWORD length = GetFullPathNameW(c.input.c_str(), 4096, buffer, &filePart);
        // On success the length leaves out the terminator, so it can be used directly as the
        // string's size.
        EXPECT_EQ(std::wstring(buffer, length), c.expected);
    }
    wchar_t small[4];
    // Here the terminator is counted: "/x.kvt" adds 6 characters to the base and the terminator 1
    // more.
    EXPECT_EQ(GetFullPathNameW(L"x.kvt", 4, small, nullptr), base.size() + 7) << "too small: the size needed";
    EXPECT_EQ(GetFullPathNameW(L"", 4, small, nullptr), 0u);

    wchar_t current[4096];
    DWORD length = GetCurrentDirectoryW(4096, current);
    EXPECT_EQ(std::wstring(current, length), base);
    EXPECT_FALSE(SetCurrentDirectoryW(folder.Wide("missing").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(SetCurrentDirectoryW(previous));
}

TEST(Files, NamesAreCreatedCopiedMovedAndRemovedWithThePlatformsErrors) {
    TemporaryFolder folder;
    std::wstring dir = folder.Wide("dir");
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(dir.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryW(folder.Wide("missing/dir").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    WriteBytes(folder / "dir/source", "source");
    // An explicit mode, so the comparison after the copy shows that it is taken from the source.
    chmod((folder / "dir/source").c_str(), 0640);
    std::wstring source = folder.Wide("dir/source"), copy = folder.Wide("copy");
    ASSERT_TRUE(CopyFileW(source.c_str(), copy.c_str(), TRUE));
    EXPECT_EQ(ReadBytes(folder / "copy"), "source");
    EXPECT_EQ(ModeOf(folder / "copy"), 0640u);
    EXPECT_FALSE(CopyFileW(source.c_str(), copy.c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // FALSE permits overwriting, so the refusal can only come from source and target being the
    // same file.
    EXPECT_FALSE(CopyFileW(source.c_str(), source.c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadBytes(folder / "dir/source"), "source") << "a copy onto itself must not empty the file";

    WriteBytes(folder / "other", "other");
    std::wstring other = folder.Wide("other");
    // Without the replace flag an existing target is refused. The following attempts pass the flag
    // and fail for other reasons: first a read-only target, then a target that is a folder.
    EXPECT_FALSE(MoveFileExW(copy.c_str(), other.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetFileAttributesW(other.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(MoveFileExW(copy.c_str(), other.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SetFileAttributesW(other.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(MoveFileExW(copy.c_str(), dir.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Succeeds only now that the target is writable again, and the source name must vanish with
    // it.
    ASSERT_TRUE(MoveFileExW(copy.c_str(), other.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(ReadBytes(folder / "other"), "source");
    EXPECT_FALSE(std::filesystem::exists(folder / "copy"));

    // The folder still holds "source", which has to be deleted before the folder can go.
    EXPECT_FALSE(RemoveDirectoryW(dir.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(RemoveDirectoryW(source.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_FALSE(DeleteFileW(dir.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(DeleteFileW(source.c_str()));
    EXPECT_TRUE(RemoveDirectoryW(dir.c_str()));
    // The parent folder is gone too by now, so the path is missing and not just the file.
    EXPECT_FALSE(DeleteFileW(source.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}
