/*
 * Exercises the file helpers against real files and reads the results back through plain file
 * access. Reads must see the byte order mark and return it. Writes must replace a file whole or
 * leave it as it was, so several tests also list the folder to show that no temporary stays
 * behind. Later tests cover the path length limit, chunked writes, deletion that does not follow
 * links, and path resolution. Failures are compared as platform codes, taken from exceptions or
 * from GetLastError(). Some steps change file owners or switch user, which needs root.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <winerror.h>
#include <winrt/base.h>

#include "FilesTemporaryFolder.h"
#include "support/Files.h"

namespace {

// Three bytes long, which is why old.substr(3) further down yields the text without its mark.
const std::string Mark = "\xEF\xBB\xBF";

// Turns a thrown hresult_error into its code, so that success and failure can be compared with one
// EXPECT_EQ. Other exception types pass through and fail the test. On success `message` is left as
// it was, so pass a fresh string when its text matters.
HRESULT CodeOf(const std::function<void()>& action, std::wstring* message = nullptr) {
    try {
        action();
    } catch (const winrt::hresult_error& error) {
        if (message) *message = error.message().str();
        return error.code();
    }
    return S_OK;
}

// Lists one level only, and a link appears under its own name rather than its target's. Comparing
// the whole set, instead of looking for one file, is what reveals a leftover temporary.
std::set<std::string> Names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// Lowers the largest file this process may write, for the scope; writes past it fail the way
// a full disk does.
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends the
    // process; ignored, the write returns an error instead. Both settings belong to the whole
    // process, so keep the scope as small as the write under test.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = previous_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back first, while the signal is still ignored.
        setrlimit(RLIMIT_FSIZE, &previous_);
        signal(SIGXFSZ, previousHandler_);
    }

private:
    struct rlimit previous_ {};
    sighandler_t previousHandler_;
};

}  // namespace

TEST(BomFiles, ReadingNeedsTheMarkAndReturnsItWithTheContent) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        // A std::string, so that a zero byte counts as content: the "zero bytes inside" case is 3
        // bytes of mark plus 3 of text, and all 6 must come back.
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"mark and text", Mark + "{\"Version\":1}", true},
        {"mark and one byte", Mark + "x", true},
        {"zero bytes inside", Mark + std::string("a\0b", 3), true},
        {"mark only", Mark, false},
        {"empty", "", false},
        {"no mark", "{}", false},
        {"part of a mark", "\xEF\xBB", false},
        {"a UTF-16 mark", "\xFF\xFE{\0}\0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(folder / "file", c.bytes);
        // Declared inside the loop so that no result of an earlier case can satisfy a later check.
        std::string content;
        std::wstring message;
        HRESULT code = CodeOf([&] { content = ReadBomUtf8File(folder.Wide("file")); }, &message);
        if (c.accepted) {
            EXPECT_EQ(code, S_OK);
            // The content is compared with the whole file: the reader checks the mark but does not
            // strip it.
            EXPECT_EQ(content, c.bytes);
        } else {
            EXPECT_EQ(code, E_INVALIDARG);
            EXPECT_EQ(message, L"UTF-8 with BOM is required.");
        }
    }
    // The file still holds the last case, which is a rejected one. CodeOf sees only the base
    // class, so this checks that the derived exception type is thrown as well.
    EXPECT_THROW(ReadBomUtf8File(folder.Wide("file")), winrt::hresult_invalid_argument);
}

TEST(BomFiles, ReadingReportsThePlatformsCodeForWhatIsNotThere) {
    TemporaryFolder folder;
    std::wstring message;
    // 0x80070002 is Win32 error 2, file not found, wrapped as an HRESULT.
    EXPECT_EQ(CodeOf([&] { ReadBomUtf8File(folder.Wide("missing.kvt")); }, &message), static_cast<HRESULT>(0x80070002));
    EXPECT_EQ(message, L"The system cannot find the file specified.");
    // With the parent folder missing too, the code is 0x80070003, path not found, so callers can
    // tell the two apart.
    EXPECT_EQ(CodeOf([&] { ReadBomUtf8File(folder.Wide("missing/vm.kvt")); }), static_cast<HRESULT>(0x80070003));
    // Opening a folder as a file is refused as access denied, not reported as missing.
    EXPECT_EQ(CodeOf([&] { ReadBomUtf8File(folder.Wide()); }), E_ACCESSDENIED);
}

TEST(BomFiles, WritingPutsTheMarkBeforeTheTextUnchanged) {
    TemporaryFolder folder;
    // The earlier file is 32 bytes and the new one 6, so a write that did not shorten the file
    // would leave a visible tail.
    WriteBytes(folder / "vm.kvt", Mark + "a much longer earlier content");
    WriteBomUtf8File(folder.Wide("vm.kvt"), "abc");
    // The literal is split because a hex escape takes as many hex digits as follow: in one piece,
    // "abc" would be read as part of \xBF.
    EXPECT_EQ(ReadBytes(folder / "vm.kvt"),
              "\xEF\xBB\xBF"
              "abc");
    // The writer adds its mark without looking for one in the text, and it does not translate line
    // ends.
    WriteBomUtf8File(folder.Wide("vm.kvt"), Mark + "x\r\ny");
    EXPECT_EQ(ReadBytes(folder / "vm.kvt"), Mark + Mark + "x\r\ny") << "a mark in the text is kept: two marks";
    WriteBomUtf8File(folder.Wide("new.kvt"), "{}");
    EXPECT_EQ(ReadBomUtf8File(folder.Wide("new.kvt")), Mark + "{}");
    EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"vm.kvt", "new.kvt"}));

    // A missing folder is an error; the writer does not create it.
    EXPECT_EQ(CodeOf([&] { WriteBomUtf8File(folder.Wide("missing/vm.kvt"), "{}"); }), static_cast<HRESULT>(0x80070003));
    // A writer that replaces files could get round the read-only attribute, since a rename needs
    // no write access to the old file. The refusal has to be explicit, and the text of the second
    // write must survive.
    SetFileAttributesW(folder.Wide("vm.kvt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(CodeOf([&] { WriteBomUtf8File(folder.Wide("vm.kvt"), "{}"); }), E_ACCESSDENIED)
        << "a read-only configuration stays as it is";
    EXPECT_EQ(ReadBytes(folder / "vm.kvt"), Mark + Mark + "x\r\ny");
    EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"vm.kvt", "new.kvt"}));
}

TEST(BomFiles, AFailedWriteLeavesTheOldFileWhole) {
    TemporaryFolder folder;
    const std::string old = Mark + "{\n  \"Name\": \"machine\"\n}";
    WriteBytes(folder / "vm.kvt", old);
    HRESULT code;
    {
        // The 3 bytes of mark and 4096 of text run past 16 bytes, so the write breaks off partway.
        // The old file was written before the limit applied, and the inner scope lifts the limit
        // before the checks run.
        FileSizeLimit limit(16);
        code = CodeOf([&] { WriteBomUtf8File(folder.Wide("vm.kvt"), std::string(4096, 'x')); });
    }
    // Running into the size limit is expected to surface as the disk-full code.
    EXPECT_EQ(code, HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL));
    EXPECT_EQ(ReadBytes(folder / "vm.kvt"), old);
    EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"vm.kvt"})) << "the new file is gone again";
}

TEST(BomFiles, WritingThroughALinkReplacesTheFileItNamesAndKeepsItsOwnerAndPermissions) {
    TemporaryFolder folder;
    WriteBytes(folder / "real.kvt", Mark + "old");
    chmod((folder / "real.kvt").c_str(), 0640);
    // The ids are chosen to differ from those of the test process, so a replacement file created
    // without copying the owner would show. Giving a file to another user needs root, hence the
    // ASSERT.
    ASSERT_EQ(chown((folder / "real.kvt").c_str(), 1234, 2345), 0);
    // The target is relative, so it has to be resolved against the link's folder and not the
    // current directory.
    std::filesystem::create_symlink("real.kvt", folder / "link.kvt");
    WriteBomUtf8File(folder.Wide("link.kvt"), "new");
    // Renaming the new file over the link's own name would turn the link into a plain file and
    // leave real.kvt old.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.kvt"));
    EXPECT_EQ(ReadBytes(folder / "real.kvt"), Mark + "new");
    EXPECT_EQ(ModeOf(folder / "real.kvt"), 0640u);
    struct stat status {};
    stat((folder / "real.kvt").c_str(), &status);
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 2345u);
    EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"link.kvt", "real.kvt"}));

    // A link whose target does not exist yet: the write creates the target and keeps the link.
    std::filesystem::create_symlink("nothing-yet.kvt", folder / "dangling.kvt");
    WriteBomUtf8File(folder.Wide("dangling.kvt"), "{}");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "dangling.kvt"));
    EXPECT_EQ(ReadBytes(folder / "nothing-yet.kvt"), Mark + "{}");
}

// A standard user's configuration in a folder that refuses new files: no new file can take
// its place, and rewriting it in place could be cut short, so it is left whole. Writing what
// it holds already is no change and succeeds. (Root writes into any folder, so the writer
// here is another user, in a child process.)
TEST(BomFiles, AFileWhoseFolderRefusesNewFilesIsLeftWhole) {
    TemporaryFolder folder;
    const auto sealed = folder / "sealed";
    std::filesystem::create_directory(sealed);
    // Set explicitly, so the umask has no say: others may enter and read this folder but not add
    // names to it.
    chmod(sealed.c_str(), 0755);
    const std::string old = Mark + "{\"Kivotos\": {\"Name\": \"old\"}}";
    WriteBytes(sealed / "vm.kvt", old);
    // The child's user owns the file and could write to it, so the refusal can come only from the
    // folder.
    ASSERT_EQ(chown((sealed / "vm.kvt").c_str(), 65534, 65534), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. The child reports through distinct exit codes: 10 for the switch of user, 11
        // for the wrong error, 12 for the wrong message, 13 for the unchanged write. _exit skips
        // destructors and exit handlers, which belong to the parent.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        std::wstring message;
        HRESULT changed = CodeOf([&] { WriteBomUtf8File((sealed / "vm.kvt").wstring(), "{\"Kivotos\": {}}"); },
                                 &message);
        if (changed != E_ACCESSDENIED) _exit(11);
        if (message.find(L"cannot be replaced as a whole") == std::wstring::npos) _exit(12);
        // The writer adds the mark itself, so it is cut off here; the resulting bytes then equal
        // the file and nothing needs replacing.
        HRESULT same = CodeOf([&] { WriteBomUtf8File((sealed / "vm.kvt").wstring(), old.substr(3)); });
        _exit(same == S_OK ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Checked apart from the exit code, which has no meaning if a signal ended the child.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(sealed / "vm.kvt"), old);
    EXPECT_EQ(Names(sealed), (std::set<std::string>{"vm.kvt"}));
}

// Killed at any moment, a write-back leaves the old text or the new one; the next write-back
// removes the temporaries that killed ones left.
TEST(BomFiles, AWriteBackKilledAtAnyMomentLeavesTheOldOrTheNewText) {
    TemporaryFolder folder;
    // The two texts differ in letter and in length, 200,015 and 70,015 bytes before the mark, so
    // neither a cut-off file nor a mixture can equal one of them.
    const std::string first = "{\"Kivotos\": \"" + std::string(200'000, 'a') + "\"}";
    const std::string second = "{\"Kivotos\": \"" + std::string(70'000, 'b') + "\"}";
    // Written before the first child starts, so a kill that comes before any write still finds a
    // complete text.
    WriteBomUtf8File(folder.Wide("vm.kvt"), first);
    // The fixed seed repeats the same delays on each run of the test; where the kills land still
    // depends on the scheduler.
    std::mt19937 random(12345);
    bool strayLeft = false;
    for (int run = 0; run < 40; ++run) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never returns from this loop, so it cannot go on into the rest of the
            // test.
            for (;;) {
                WriteBomUtf8File(folder.Wide("vm.kvt"), second);
                WriteBomUtf8File(folder.Wide("vm.kvt"), first);
            }
        }
        // A moment chosen at random, so that the kills land anywhere within a write.
        usleep(std::uniform_int_distribution<int>(200, 4000)(random));
        // SIGKILL cannot be caught, so the child gets no chance to tidy up.
        kill(child, SIGKILL);
        // Waiting makes sure that the child is gone before the file is read; otherwise it might
        // still be replacing it.
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        std::string content = ReadBytes(folder / "vm.kvt");
        ASSERT_TRUE(content == Mark + first || content == Mark + second) << "run " << run << ": " << content.size();
        // More than one name means a temporary beside vm.kvt. At least one run has to show this,
        // or the clean-up below would have nothing to prove.
        strayLeft = strayLeft || Names(folder.path()).size() > 1;
    }
    EXPECT_TRUE(strayLeft) << "no run was killed with its temporary written: the test shows nothing";
    WriteBomUtf8File(folder.Wide("vm.kvt"), first);
    EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"vm.kvt"}));
}

// A temporary that its writer still holds is not taken for abandoned.
TEST(BomFiles, ATemporaryStillHeldByItsWriterIsLeftAlone) {
    TemporaryFolder folder;
    // The names decide what may be swept: those of the form ~kivotos-*.tmp are candidates, whether
    // or not they carry a number, while other.tmp must survive.
    WriteBytes(folder / "~kivotos-1-held.tmp", "in progress");
    WriteBytes(folder / "~kivotos-2-left.tmp", "abandoned");
    WriteBytes(folder / "~kivotos-old.tmp", "of an earlier version");
    WriteBytes(folder / "~kivotos-3-readonly.tmp", "made from a read-only file");
    chmod((folder / "~kivotos-3-readonly.tmp").c_str(), 0444);
    WriteBytes(folder / "other.tmp", "not ours");
    // The handle shares reading, writing and deletion, so the sharing mode does not keep others
    // out. The lock taken below is the sign that the file is in use.
    HANDLE held = CreateFileW(folder.Wide("~kivotos-1-held.tmp").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Offset zero with the largest length locks the whole range of the file.
    OVERLAPPED start{};
    ASSERT_TRUE(
        LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF, 0xFFFFFFFF, &start));
    WriteBomUtf8File(folder.Wide("vm.kvt"), "{}");
    // The abandoned, the older and the read-only temporaries are gone; the locked one stays.
    EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"vm.kvt", "~kivotos-1-held.tmp", "other.tmp"}));
    // Closing the handle releases the lock, so the next write may sweep the file.
    CloseHandle(held);
    WriteBomUtf8File(folder.Wide("vm.kvt"), "{}");
    EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"vm.kvt", "other.tmp"}));
}

TEST(LongPaths, TheLongestAcceptedPathHas32763Characters) {
    TemporaryFolder folder;
    // Folders of up to 255 characters down to a file name of 200, the whole exactly 32,763.
    std::wstring path = folder.Wide();
    const std::size_t fileName = 200;
    // The characters left for the folders, each counted with its leading slash; the 1 is the slash
    // before the file name. If the temporary path had 40 characters, 32,522 would remain.
    std::size_t folders = 32'763 - path.size() - 1 - fileName;
    // Rounded up, as a folder takes at most 255 characters and a slash. 32,522 gives 128 folders.
    std::size_t count = (folders + 255) / 256;
    std::wstring top;
    for (std::size_t i = 0; i < count; ++i) {
        // The remainder is spread one character each over the first folders: 32,522 over 128 is
        // 254 with 10 left, so ten parts have 255 characters and the others 254, slash included.
        // No name goes over 255, and the sum is exact.
        std::size_t part = folders / count + (i < folders % count ? 1 : 0);
        path += L'/' + std::wstring(part - 1, static_cast<wchar_t>(L'a' + i % 26));
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr)) << GetLastError();
        // Kept so that the whole chain can be removed from its topmost folder at the end.
        if (i == 0) top = path;
    }
    path += L'/' + std::wstring(fileName, L'f');
    ASSERT_EQ(path.size(), 32'763u);

    HANDLE file = OpenFileExtended(path.c_str(), GENERIC_WRITE, 0, CREATE_NEW, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(file);
    // One character more must be refused for its length, with the invalid parameter code, and not
    // be looked up and reported as missing.
    std::wstring longer = path + L"g";
    EXPECT_EQ(OpenFileExtended(longer.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(OpenFileExtended(nullptr, GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Written back at the longest accepted path.
    WriteBomUtf8File(path, "{}");
    EXPECT_EQ(ReadBomUtf8File(path), Mark + "{}");

    RemoveDirectoryTree(top.c_str());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(FileChunks, EachWriteLandsAtThePositionAndMovesIt) {
    TemporaryFolder folder;
    // On a handle for overlapped use the platform keeps no position of its own.
    HANDLE file = OpenFileExtended(folder.Wide("data").c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                                   FILE_FLAG_OVERLAPPED);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFileChunk(file, "abc", 3, &written));
    EXPECT_EQ(written, 3u);
    // The count is optional. This chunk follows the first only if the helper moved the position
    // itself.
    ASSERT_TRUE(WriteFileChunk(file, "def", 3));
    LARGE_INTEGER zero{}, position{};
    // Moving by zero from the current position is how the position is read: 3 + 3 = 6.
    ASSERT_TRUE(SetFilePointerEx(file, zero, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 6);
    EXPECT_EQ(ReadBytes(folder / "data"), "abcdef");
    CloseHandle(file);

    HANDLE reader = OpenFileExtended(folder.Wide("data").c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    // Preset to a value the call would not produce, so the zero below shows that the count is
    // reset on failure too.
    written = 99;
    EXPECT_FALSE(WriteFileChunk(reader, "x", 1, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(written, 0u);
    CloseHandle(reader);
    // After the close the value names no open file, so the error changes from access denied to
    // invalid handle.
    EXPECT_FALSE(WriteFileChunk(reader, "x", 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Deletion, ReadOnlyFilesFoldersAndLinksGoButNeverALinksTarget) {
    TemporaryFolder folder;
    WriteBytes(folder / "readonly", "x");
    chmod((folder / "readonly").c_str(), 0444);
    std::filesystem::create_directory(folder / "empty");
    std::filesystem::create_directory(folder / "readonly-empty");
    chmod((folder / "readonly-empty").c_str(), 0555);
    WriteBytes(folder / "target", "keep");
    // The target is read-only, so a deletion that cleared the attribute through the link would
    // change its mode, which is checked below.
    chmod((folder / "target").c_str(), 0444);
    std::filesystem::create_symlink(folder / "target", folder / "link");
    for (const char* name : {"readonly", "empty", "readonly-empty", "link"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(DeleteFilePath(folder.Wide(name).c_str()));
        // symlink_status looks at the name itself. Plain exists() would follow the link and find
        // the target.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / name)));
    }
    EXPECT_EQ(ReadBytes(folder / "target"), "keep");
    EXPECT_EQ(ModeOf(folder / "target"), 0444u);

    std::filesystem::create_directories(folder / "full/inner");
    // Deletes a single entry, not a tree: a folder with content is refused and left as it was.
    EXPECT_FALSE(DeleteFilePath(folder.Wide("full").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_TRUE(std::filesystem::exists(folder / "full/inner"));
    EXPECT_FALSE(DeleteFilePath(folder.Wide("missing").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Deletion, AnotherHardLinkKeepsTheFileAndItsReadOnlyAttribute) {
    TemporaryFolder folder;
    WriteBytes(folder / "first", "shared");
    chmod((folder / "first").c_str(), 0444);
    // Both names share one file and so one mode. Clearing the read-only attribute to delete the
    // first name would show on the second unless it is put back.
    std::filesystem::create_hard_link(folder / "first", folder / "second");
    EXPECT_TRUE(DeleteFilePath(folder.Wide("first").c_str()));
    EXPECT_FALSE(std::filesystem::exists(folder / "first"));
    EXPECT_EQ(ReadBytes(folder / "second"), "shared");
    EXPECT_EQ(ModeOf(folder / "second"), 0444u);
    EXPECT_EQ(GetFileAttributesW(folder.Wide("second").c_str()), FILE_ATTRIBUTE_READONLY);
}

TEST(Deletion, TreesGoWholeButLinksOutOfThemAreNotFollowed) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "outside/inner");
    WriteBytes(folder / "outside/keep.txt", "keep");
    WriteBytes(folder / "outside/inner/deep.txt", "deep");
    std::filesystem::create_directories(folder / "tree/sub/deeper");
    std::filesystem::create_directories(folder / "tree/empty");
    WriteBytes(folder / "tree/a.txt", "a");
    WriteBytes(folder / "tree/sub/b.txt", "b");
    WriteBytes(folder / "tree/sub/deeper/c.txt", "c");
    for (const char* name : {"tree/a.txt", "tree/sub/b.txt", "tree/sub/deeper/c.txt"})
        chmod((folder / name).c_str(), 0444);
    // Removing entries needs write access to their folder, so the tree has a read-only folder as
    // well as read-only files.
    chmod((folder / "tree/sub").c_str(), 0555);
    std::filesystem::create_directory_symlink(folder / "outside", folder / "tree/sub/to-outside");
    std::filesystem::create_symlink(folder / "outside/keep.txt", folder / "tree/to-file");
    // Relative to the link's own folder, tree, so it leads to the same outside folder as the
    // absolute link.
    std::filesystem::create_directory_symlink("../outside", folder / "tree/relative-to-outside");

    RemoveDirectoryTree(folder.Wide("tree").c_str());
    EXPECT_FALSE(std::filesystem::exists(folder / "tree"));
    EXPECT_EQ(ReadBytes(folder / "outside/keep.txt"), "keep");
    EXPECT_EQ(ReadBytes(folder / "outside/inner/deep.txt"), "deep");

    // Given a link itself, it removes the link only.
    std::filesystem::create_directory_symlink(folder / "outside", folder / "link");
    RemoveDirectoryTree(folder.Wide("link").c_str());
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "link"));
    EXPECT_EQ(ReadBytes(folder / "outside/inner/deep.txt"), "deep");
    // A missing tree is accepted quietly; the test only needs the call to return without throwing.
    RemoveDirectoryTree(folder.Wide("missing").c_str());
}

TEST(AbsolutePaths, RelativePathsResolveAgainstTheCurrentDirectory) {
    TemporaryFolder folder;
    std::filesystem::create_directory(folder / "vm");
    // The current directory belongs to the whole process, so it is put back at the end, before the
    // temporary folder goes away.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder / "vm");
    // No folder named disks exists here, so the ".." has to be resolved in the text and not on
    // disk.
    EXPECT_EQ(GetAbsolutePath(L"disks/../vm.kvt"), folder.Wide("vm/vm.kvt"));
    EXPECT_EQ(GetAbsolutePath(L"/already/absolute"), L"/already/absolute");
    // An empty path stays empty and does not become the current directory.
    EXPECT_EQ(GetAbsolutePath(L""), L"");
    std::filesystem::current_path(previous);
}

TEST(Folders, AFileInARootFolderHasTheRootAsItsFolder) {
    // The table is written with forward slashes and converted here, so it holds for either path
    // separator.
    auto path = [](std::wstring text) {
        for (auto& c : text)
            if (c == L'/') c = PathSeparator;
        return text;
    };
    struct Case {
        const wchar_t* path;
        const wchar_t* folder;
    } cases[] = {
        {L"/vm/disks/vm.kvt", L"/vm/disks"}, {L"/vm.kvt", L"/"}, {L"C:/vm.kvt", L"C:/"},
        {L"C:/vm/vm.kvt", L"C:/vm"},         {L"vm.kvt", L""},   {L"", L""},
    };
    // The separator is dropped except after a root: /vm/disks/vm.kvt gives /vm/disks, but /vm.kvt
    // gives /. On Windows, C: without its slash would mean the current directory of that drive.
    for (const Case& c : cases) EXPECT_EQ(FolderOf(path(c.path)), path(c.folder)) << c.path;
}
