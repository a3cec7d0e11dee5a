// File handles on a Linux host: opening with the Win32 dispositions, share modes and
// read-only rule, positioned reads and writes, and deletion when the last handle closes.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <limits>
#include <map>
#include <utility>

#include <errhandlingapi.h>
#include <handleapi.h>
#include <synchapi.h>
#include <winerror.h>

#include "kernel/FileObject.h"
#include "kernel/FileSecurity.h"
#include "kernel/FolderOwnership.h"
#include "kernel/LinuxErrors.h"
#include "kernel/UtfText.h"

namespace platform {

// One registered open of a file. The owner pointer is not owning and serves as identity:
// OnHandleClosed finds the entry to remove by it, since two handles may hold equal rights and
// share modes.
struct OpenEntry {
    const FileObject* owner;
    // Holds the rights the handle was opened with plus the overwrite right passed to Register, so
    // an open that emptied the file keeps counting as a writer.
    DWORD access;
    DWORD share;
};

// State shared by the opens of one file, guarded by the mutex in OpenFiles and not by the mutex of
// a FileObject. The pending flag therefore belongs to the file, whichever handle set it.
struct FileNode {
    std::vector<OpenEntry> opens;
    bool deletePending = false;
    bool directory = false;
    // A descriptor of the folder instead of its path, so that the removal at the last close still
    // reaches the right folder if that folder is renamed in between. Meaningful while
    // deletePending is set.
    UniqueFd deleteFolder;
    std::string deleteName;
};

namespace {

struct OpenFiles {
    std::mutex mutex;
    // Keyed by device and inode, so two paths or hard links to one file meet in the same node and
    // their share modes are checked against each other. The table lives in process memory and
    // knows of no opens elsewhere.
    std::map<std::pair<dev_t, ino_t>, std::shared_ptr<FileNode>> nodes;
};

OpenFiles& Opens() {
    // Never destroyed: threads still running while the process exits use it.
    static OpenFiles& opens = *new OpenFiles;
    return opens;
}

// Execute access counts as reading for the share modes, and append access below counts as writing.
constexpr DWORD ReadRights = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD WriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

// Opens for attributes alone take part in no sharing check, as on the platform.
bool SharingConflicts(DWORD access, DWORD share, const OpenEntry& other) {
    constexpr DWORD SharedRights = ReadRights | WriteRights | DELETE;
    if (!(access & SharedRights) || !(other.access & SharedRights)) return false;
    auto refuses = [](DWORD wanted, DWORD granted) {
        return ((wanted & ReadRights) && !(granted & FILE_SHARE_READ)) ||
               ((wanted & WriteRights) && !(granted & FILE_SHARE_WRITE)) ||
               ((wanted & DELETE) && !(granted & FILE_SHARE_DELETE));
    };
    // The check runs both ways. If the first open reads and grants only FILE_SHARE_READ, a second
    // one asking to write is refused by the first call, even if it grants everything itself. If
    // the newcomer grants nothing, the second call refuses because the first open reads.
    return refuses(access, other.share) || refuses(other.access, share);
}

// The path the kernel knows for an open descriptor (links resolved); empty when unknown.
std::string KernelPath(int fd) {
    std::vector<char> buffer(PATH_MAX);
    ssize_t length = readlink(ProcPath(fd).c_str(), buffer.data(), buffer.size());
    // readlink adds no terminator and cuts a long result silently, so a length equal to the buffer
    // is taken as cut off. Targets that do not start with a slash, as those of pipes and sockets,
    // are no paths.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() || buffer[0] != '/') return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Returns false with errno set when the folder cannot be listed; `empty` has a meaning only when
// the result is true.
bool DirectoryIsEmpty(int fd, bool& empty) {
    // Opening "." again gives a descriptor that can be read even if fd was opened with O_PATH, and
    // one with its own position, so a listing in progress on the handle is not moved.
    int listingFd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0) return false;
    DIR* listing = fdopendir(listingFd);
    if (!listing) {
        // fdopendir takes over the descriptor only when it succeeds; until then it must be closed
        // here. After success closedir closes both.
        close(listingFd);
        return false;
    }
    empty = true;
    while (dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(listing);
    return true;
}

// Tells whether the name in the folder still leads to the given file. Links are not followed, so a
// link is compared by its own inode and not by that of its target.
bool SameFile(int folder, const std::string& name, dev_t device, ino_t inode) {
    struct stat status;
    return fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_dev == device &&
           status.st_ino == inode;
}

// Read and Write call this after a successful transfer, once the result fields of the structure
// are filled in, so a thread woken by the event finds them ready.
void SignalCompletion(OVERLAPPED* overlapped) {
    if (!overlapped || !overlapped->hEvent) return;
    // The low bit of the event only tells the platform not to queue a completion packet.
    auto event = reinterpret_cast<HANDLE>(reinterpret_cast<UINT_PTR>(overlapped->hEvent) & ~UINT_PTR{1});
    SetEvent(event);
}

LONGLONG OverlappedOffset(const OVERLAPPED* overlapped) {
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. OffsetHigh 1 with Offset 0x10 gives 0x100000010.
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
}

}  // namespace

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Looks at the write bits of owner, group and others together and not at who is asking: mode 0464
// still counts as writable because the group may write.
bool HasNoWriteBits(const struct stat& status) noexcept { return (status.st_mode & 0222) == 0; }

DWORD AttributesFromStatus(const struct stat& status, bool linkToDirectory) noexcept {
    // A link returns before the mode bits are looked at, since those of a link say nothing about
    // read-only. linkToDirectory matters in this case alone.
    if (S_ISLNK(status.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT | (linkToDirectory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    DWORD attributes = 0;
    if (S_ISDIR(status.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (HasNoWriteBits(status)) attributes |= FILE_ATTRIBUTE_READONLY;
    // FILE_ATTRIBUTE_NORMAL stands for "nothing else set" and is not combined with other
    // attributes. A folder with mode 0555 gives the directory and read-only attributes together.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Returns 0 or an errno value and leaves the last error to the caller. Setting and clearing is not
// symmetric: 0664 becomes 0444 when made read-only, and 0444 becomes 0644 afterwards, because
// group and others do not get their write bits back.
int ApplyReadOnly(int dir, const char* path, const struct stat& status, bool readOnly) noexcept {
    mode_t mode = status.st_mode & 07777;
    mode_t wanted = mode;
    if (readOnly)
        wanted = mode & ~static_cast<mode_t>(0222);
    else if (HasNoWriteBits(status))
        wanted = mode | 0200;  // the owner may write again; group and others stay as they were
    // With nothing to change no system call is made, so a caller who could not change the mode
    // still succeeds when the file is already as wanted.
    if (wanted == mode) return 0;
    return fchmodat(dir, path, wanted, 0) == 0 ? 0 : errno;
}

LONGLONG FileTimeFromTimespec(const struct timespec& time) noexcept {
    constexpr LONGLONG SecondsFrom1601To1970 = 11644473600LL;
    // Counts 100-nanosecond steps from 1601. The start of 1970 plus 250 ns gives
    // 116444736000000000 + 2; the remaining 50 ns are dropped.
    return (static_cast<LONGLONG>(time.tv_sec) + SecondsFrom1601To1970) * 10'000'000LL + time.tv_nsec / 100;
}

// Replaces the four generic bits by the file rights they stand for and keeps the other bits, so
// DELETE passes through unchanged. The later checks test specific rights such as FILE_READ_DATA
// and would miss a generic bit left in place.
DWORD MapGenericAccess(DWORD access) noexcept {
    DWORD mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (access & GENERIC_READ)
        mapped |= FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | READ_CONTROL | SYNCHRONIZE;
    if (access & GENERIC_WRITE)
        mapped |= FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | READ_CONTROL |
                  SYNCHRONIZE;
    if (access & GENERIC_EXECUTE) mapped |= FILE_EXECUTE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
    if (access & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
    return mapped;
}

// Asks whether the present opens of a file allow it to be deleted, and sets the last error only
// when it refuses. The lock is released on return, so the answer holds for that moment and
// reserves nothing.
bool CheckDeleteShared(dev_t device, ino_t inode) noexcept {
    auto& opens = Opens();
    std::lock_guard lock(opens.mutex);
    auto found = opens.nodes.find({device, inode});
    if (found == opens.nodes.end()) return true;
    for (const auto& open : found->second->opens) {
        // Opens that hold neither read, write nor delete rights cannot block a deletion, in line
        // with SharingConflicts.
        if ((open.access & (ReadRights | WriteRights | DELETE)) && !(open.share & FILE_SHARE_DELETE)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
    }
    return true;
}

// Constructing the object does not enter it in the table of opens; Register must succeed first.
// Device and inode are taken from the status once and form the key of the file from then on,
// whatever happens to its path.
FileObject::FileObject(UniqueFd fd, std::string path, DWORD access, DWORD share, DWORD flags, const struct stat& status)
    : fd_(std::move(fd)),
      path_(std::move(path)),
      access_(access),
      share_(share),
      flags_(flags),
      directory_(S_ISDIR(status.st_mode)),
      link_(S_ISLNK(status.st_mode)),
      device_(status.st_dev),
      inode_(status.st_ino) {}

FileObject::~FileObject() {
    // The listing has its own descriptor, opened in ReadDirectory, so closing it here does not
    // touch fd_.
    if (listing_) closedir(listing_);
}

// Enters the open in the table if the share modes allow it. `overwrite` adds rights the handle
// itself does not get, such as FILE_WRITE_DATA when the open empties the file. Checking and
// entering happen under one lock, so two conflicting opens cannot both pass.
bool FileObject::Register(DWORD overwrite) noexcept {
    try {
        auto& opens = Opens();
        std::lock_guard lock(opens.mutex);
        auto& node = opens.nodes[{device_, inode_}];
        if (!node) {
            node = std::make_shared<FileNode>();
            node->directory = directory_;
        }
        // A file marked for deletion takes no new opens; otherwise a steady flow of them could put
        // off the last close without end.
        if (node->deletePending) {
            if (node->opens.empty()) opens.nodes.erase({device_, inode_});
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        for (const auto& open : node->opens) {
            if (SharingConflicts(access_ | overwrite, share_, open)) {
                SetLastError(ERROR_SHARING_VIOLATION);
                if (node->opens.empty()) opens.nodes.erase({device_, inode_});
                return false;
            }
        }
        node->opens.push_back({this, access_ | overwrite, share_});
        // From here on node_ marks the object as registered: OnHandleClosed does nothing without
        // it and SetDeletion refuses to mark the file.
        node_ = node;
        return true;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

// The descriptor stays open until the object goes, so that a call still running on another
// thread never reaches a descriptor number the kernel has given to someone else.
void FileObject::OnHandleClosed() {
    // Empty when Register failed or was not called, and also after a first call, so a repeated
    // call ends here.
    if (!node_) return;
    auto& opens = Opens();
    std::lock_guard lock(opens.mutex);
    auto& entries = node_->opens;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->owner == this) {
            entries.erase(it);
            break;
        }
    }
    // The removal runs with the table still locked, so no new open can register for the file
    // between the last close and the unlink.
    if (entries.empty()) {
        // The name is checked again because the file may have been renamed or replaced since the
        // request. If the name now leads to another inode, nothing is removed.
        if (node_->deletePending && SameFile(node_->deleteFolder.get(), node_->deleteName, device_, inode_)) {
            // A folder that was filled again after the request stays; nobody is left to tell.
            unlinkat(node_->deleteFolder.get(), node_->deleteName.c_str(), node_->directory ? AT_REMOVEDIR : 0);
        }
        auto found = opens.nodes.find({device_, inode_});
        // The entry goes only if it is this very node; another node stored under the same key
        // would belong to other opens.
        if (found != opens.nodes.end() && found->second == node_) opens.nodes.erase(found);
    }
    node_.reset();
}

// Reads up to count bytes at the offset of the structure, or at the handle's own position without
// one. `transferred` is valid on failure too: it counts what arrived before the error.
bool FileObject::Read(void* buffer, DWORD count, DWORD& transferred, OVERLAPPED* overlapped) noexcept {
    transferred = 0;
    if (directory_ || link_) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    // FILE_EXECUTE is enough for OpenFile to get a readable descriptor but not to read through the
    // handle, so the right is tested here and not left to the kernel.
    if (!(access_ & FILE_READ_DATA)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Held over the whole transfer, so that two threads reading without an offset cannot take the
    // same position and get the same bytes.
    std::lock_guard guard(mutex_);
    LONGLONG offset = overlapped ? OverlappedOffset(overlapped) : position_;
    int error = 0;
    auto* bytes = static_cast<char*>(buffer);
    // pread may deliver less than asked. With 100 bytes wanted and 60 delivered, the next round
    // asks for 40 at offset + 60. The loop ends at count, at the end of the file or on an error
    // other than EINTR.
    while (transferred < count) {
        ssize_t done = pread(fd_.get(), bytes + transferred, count - transferred, offset + transferred);
        if (done < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (done == 0) break;
        transferred += static_cast<DWORD>(done);
    }
    // A positioned call moves the file position too unless the handle was opened as overlapped. On
    // a plain handle, 100 bytes read at offset 4096 leave the position at 4196; on an overlapped
    // handle it stays where it was.
    if (!overlapped || !isOverlapped()) position_ = offset + transferred;
    DWORD code = error ? Win32ErrorFromErrno(error) : 0;
    // A positioned read at or past the end is reported; a plain read there just gives nothing.
    if (!code && overlapped && transferred == 0 && count > 0) code = ERROR_HANDLE_EOF;
    // The outcome is kept in the structure, where GetOverlappedResult finds it later. This happens
    // before the failure return below, so errors are recorded as well.
    if (overlapped) {
        overlapped->Internal = code;
        overlapped->InternalHigh = transferred;
    }
    if (code) {
        SetLastError(code);
        return false;
    }
    SignalCompletion(overlapped);
    return true;
}

// Mirrors Read, with the same rules for offset, position and partial counts. There is no
// end-of-file case, as writing past the end makes the file grow.
bool FileObject::Write(const void* buffer, DWORD count, DWORD& transferred, OVERLAPPED* overlapped) noexcept {
    transferred = 0;
    if (directory_ || link_) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    if (!(access_ & WriteRights)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    std::lock_guard guard(mutex_);
    LONGLONG offset = overlapped ? OverlappedOffset(overlapped) : position_;
    int error = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    while (transferred < count) {
        ssize_t done = pwrite(fd_.get(), bytes + transferred, count - transferred, offset + transferred);
        if (done < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        // No progress without an errno is reported as a full disk. Going on would repeat the same
        // call for ever.
        if (done == 0) {
            error = ENOSPC;
            break;
        }
        transferred += static_cast<DWORD>(done);
    }
    if (!overlapped || !isOverlapped()) position_ = offset + transferred;
    DWORD code = error ? Win32ErrorFromErrno(error) : 0;
    if (overlapped) {
        overlapped->Internal = code;
        overlapped->InternalHigh = transferred;
    }
    if (code) {
        SetLastError(code);
        return false;
    }
    SignalCompletion(overlapped);
    return true;
}

// Sets the position used by Read, Write and Truncate. A position past the end is allowed and does
// not change the file. On failure the old position stays and `position` is not written.
bool FileObject::Seek(LONGLONG distance, DWORD method, LONGLONG& position) noexcept {
    std::lock_guard guard(mutex_);
    LONGLONG base = 0;
    switch (method) {
    case FILE_BEGIN: break;
    case FILE_CURRENT: base = position_; break;
    // The size is asked for at each call, because other handles may have changed it. Anything but
    // a regular file counts as size 0.
    case FILE_END: {
        struct stat status;
        if (fstat(fd_.get(), &status) != 0) {
            SetLastErrorFromErrno();
            return false;
        }
        base = S_ISREG(status.st_mode) ? status.st_size : 0;
        break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return false;
    }
    // The first test is arranged as a subtraction, so it cannot overflow itself. In a file of 100
    // bytes, -30 from the end gives 70, while -101 would give -1 and is refused.
    if ((distance > 0 && base > std::numeric_limits<LONGLONG>::max() - distance) || base + distance < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    position_ = base + distance;
    position = position_;
    return true;
}

bool FileObject::Truncate() noexcept {
    if (directory_ || link_ || !(access_ & FILE_WRITE_DATA)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    std::lock_guard guard(mutex_);
    // The end of the file is set to the current position, so the caller seeks first. A position
    // past the old end lengthens the file, and the added part reads as zeros.
    if (ftruncate(fd_.get(), position_) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

// Takes the lock of the table and not mutex_, because the flag belongs to the node and any handle
// of the file may change it.
bool FileObject::DeletePending() const noexcept {
    auto& opens = Opens();
    std::lock_guard lock(opens.mutex);
    return node_ && node_->deletePending;
}

// Marks the file for removal at the last close, removes its name at once with `now`, or takes a
// mark back when `remove` is false. The handle needs DELETE access in each case.
bool FileObject::SetDeletion(bool remove, bool ignoreReadOnly, bool now) noexcept {
    if (!(access_ & DELETE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (!remove) {
        auto& opens = Opens();
        std::lock_guard lock(opens.mutex);
        // The mark is shared, so this also takes back a request made through another handle.
        // Folder and name may stay behind in the node; they are not looked at while the flag is
        // false.
        if (node_) node_->deletePending = false;
        return true;
    }
    try {
        struct stat status;
        if (fstat(fd_.get(), &status) != 0) {
            SetLastErrorFromErrno();
            return false;
        }
        // Links are exempt because their mode bits do not express a read-only attribute.
        if (!link_ && HasNoWriteBits(status) && !ignoreReadOnly) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // Checked now so that the caller gets ERROR_DIR_NOT_EMPTY. At the last close there would
        // be no one to report it to.
        if (directory_) {
            bool empty = false;
            if (!DirectoryIsEmpty(fd_.get(), empty)) {
                SetLastErrorFromErrno();
                return false;
            }
            if (!empty) {
                SetLastError(ERROR_DIR_NOT_EMPTY);
                return false;
            }
        }
        // Where the name lives: the kernel's view when it has one (it follows renames of the
        // folders), else the path the handle was opened by.
        std::string where = link_ ? std::string() : KernelPath(fd_.get());
        if (where.empty()) where = path_;
        while (where.size() > 1 && where.back() == '/') where.pop_back();
        // Splits the path into folder and name: "/data/a.txt" gives "/data" and "a.txt", "/a.txt"
        // gives "/" and "a.txt", and a bare "a.txt" gives "." as its folder.
        std::size_t slash = where.rfind('/');
        std::string name = slash == std::string::npos ? where : where.substr(slash + 1);
        std::string folderPath = slash == std::string::npos ? std::string(".")
                                 : slash == 0               ? std::string("/")
                                                            : where.substr(0, slash);
        ResolvedPath resolved;
        if (!ResolvePath(folderPath, resolved)) {
            SetLastErrorForPath(resolved, errno);
            return false;
        }
        // O_PATH is enough for a descriptor that serves only as the starting point of fstatat and
        // unlinkat, and needs no right to list the folder.
        UniqueFd folder(openat(resolved.dir, resolved.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) {
            SetLastErrorForPath(resolved, errno);
            return false;
        }
        // The path may be out of date by now. Unless the name still leads to the inode of this
        // handle, the deletion would hit another file. The root ends here as well: its name is
        // empty after the split and matches nothing.
        if (name == "." || name == ".." || !SameFile(folder.get(), name, device_, inode_)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // The name disappears at once while open descriptors go on working. The node is not
        // marked, so the last close has nothing left to remove.
        if (now) {
            if (unlinkat(folder.get(), name.c_str(), directory_ ? AT_REMOVEDIR : 0) != 0) {
                SetLastErrorFromErrno();
                return false;
            }
            return true;
        }
        auto& opens = Opens();
        std::lock_guard lock(opens.mutex);
        // Another thread may have closed the handle during the checks above. No last close would
        // follow then, and the mark would stay without effect.
        if (!node_) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        node_->deletePending = true;
        node_->deleteFolder = std::move(folder);
        node_->deleteName = std::move(name);
        return true;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

// Fills the buffer with as many records as fit, chained by NextEntryOffset. The place in the
// folder is kept in listing_ between calls, so the caller repeats the call until it fails with
// ERROR_NO_MORE_FILES.
bool FileObject::ReadDirectory(void* buffer, DWORD size, bool restart) noexcept {
    if (!directory_ || link_) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!(access_ & FILE_LIST_DIRECTORY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The size of the fixed part up to the name. sizeof would also count the first character of
    // the name and the padding behind it.
    constexpr std::size_t header = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
    if (size < header) {
        SetLastError(ERROR_BAD_LENGTH);
        return false;
    }
    if (reinterpret_cast<UINT_PTR>(buffer) % alignof(FILE_ID_BOTH_DIR_INFO) != 0) {
        SetLastError(ERROR_NOACCESS);
        return false;
    }
    try {
        std::lock_guard guard(mutex_);
        // The stream is opened at the first call and starts at the beginning, so `restart` needs
        // no work then. It gets its own descriptor because closedir closes the one it was given.
        if (!listing_) {
            int listingFd = openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (listingFd < 0 || !(listing_ = fdopendir(listingFd))) {
                if (listingFd >= 0) close(listingFd);
                SetLastErrorFromErrno();
                return false;
            }
        } else if (restart) {
            rewinddir(listing_);
        }
        auto* bytes = static_cast<unsigned char*>(buffer);
        std::size_t used = 0;
        FILE_ID_BOTH_DIR_INFO* previous = nullptr;
        bool full = false;
        for (;;) {
            // Remembers the place before the entry is taken, so that an entry that does not fit
            // can be put back with seekdir and opens the next call.
            long mark = telldir(listing_);
            // readdir returns null both at the end and on an error; only errno tells them apart,
            // and it is not cleared on success.
            errno = 0;
            dirent* entry = readdir(listing_);
            if (!entry) {
                if (errno) {
                    SetLastErrorFromErrno();
                    return false;
                }
                break;
            }
            struct stat status;
            // An entry removed between readdir and this call is left out and does not fail the
            // whole listing.
            if (fstatat(dirfd(listing_), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            std::wstring name = Utf8ToWide(entry->d_name);
            std::size_t length = header + name.size() * sizeof(WCHAR);
            if (used + length > size) {
                seekdir(listing_, mark);
                full = true;
                break;
            }
            bool linkToDirectory = false;
            if (S_ISLNK(status.st_mode)) {
                struct stat target;
                // The second look follows the link, to learn whether its target is a folder. A
                // link to nothing makes the call fail and counts as not leading to one.
                linkToDirectory = fstatat(dirfd(listing_), entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
            }
            auto* info = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(bytes + used);
            // Clearing the header also sets NextEntryOffset to 0, which marks the last record. It
            // stays so unless a further record follows.
            std::memset(info, 0, header);
            // The status has no creation time, so the time of the last write stands in for it.
            info->CreationTime.QuadPart = FileTimeFromTimespec(status.st_mtim);
            info->LastAccessTime.QuadPart = FileTimeFromTimespec(status.st_atim);
            info->LastWriteTime.QuadPart = FileTimeFromTimespec(status.st_mtim);
            info->ChangeTime.QuadPart = FileTimeFromTimespec(status.st_ctim);
            info->EndOfFile.QuadPart = S_ISREG(status.st_mode) ? status.st_size : 0;
            // st_blocks counts units of 512 bytes, whatever the block size of the file system.
            info->AllocationSize.QuadPart = static_cast<LONGLONG>(status.st_blocks) * 512;
            info->FileAttributes = AttributesFromStatus(status, linkToDirectory);
            info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
            // For a link this field carries the reparse tag, as Win32 callers expect for entries
            // with FILE_ATTRIBUTE_REPARSE_POINT.
            info->EaSize = S_ISLNK(status.st_mode) ? IO_REPARSE_TAG_SYMLINK : 0;
            info->FileId.QuadPart = static_cast<LONGLONG>(status.st_ino);
            std::memcpy(reinterpret_cast<unsigned char*>(info) + header, name.data(), name.size() * sizeof(WCHAR));
            // The distance is written into the record before this one only now, when it is certain
            // that another record follows it.
            if (previous)
                previous->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<unsigned char*>(info) -
                                                               reinterpret_cast<unsigned char*>(previous));
            previous = info;
            // The next record starts at a multiple of 8, as its 64-bit fields need: a length of
            // 114 moves on by 120. The last record may lack room for this padding, so `used` can
            // pass `size`, and the next line stops before anything is placed there.
            used += (length + 7) & ~std::size_t{7};
            if (used >= size) break;
        }
        if (!previous) {
            // Nothing was written. Either the very next entry is too big for the buffer and has
            // been put back, so a larger buffer will get it, or the folder is at its end.
            SetLastError(full ? ERROR_MORE_DATA : ERROR_NO_MORE_FILES);
            return false;
        }
        return true;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

// Turns a failed lookup into a null result with ERROR_INVALID_HANDLE, so that the noexcept
// functions below need no handler of their own. The shared pointer keeps the object, and with it
// the descriptor, alive during a call even if the handle is closed meanwhile.
std::shared_ptr<FileObject> FileFromHandle(HANDLE handle) {
    try {
        return ReferenceHandle<FileObject>(handle);
    } catch (...) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
}

}  // namespace platform

using namespace platform;

namespace {

// The new file takes the template's permission bits and, where the process may, its owner.
void ApplyTemplate(int fd, HANDLE templateFile) {
    auto source = FileFromHandle(templateFile);
    struct stat status;
    if (!source || fstat(source->fd(), &status) != 0) return;
    // The owner is changed before the mode, because changing the owner can clear the set-user-ID
    // and set-group-ID bits that the fchmod below is to set.
    if (fchown(fd, status.st_uid, status.st_gid) != 0) {
        // Only a privileged process may give a file away; the permissions still follow.
    }
    fchmod(fd, status.st_mode & 07777);
}

// Looks at the name, chooses the open flags from what it finds, opens, and then registers the open
// before any old content is dropped. On failure it returns INVALID_HANDLE_VALUE with the last
// error set. A file made by this call is removed again if giving it to the folder's owner or
// registering it fails.
HANDLE OpenFile(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD disposition, DWORD flags,
                HANDLE templateFile) {
    std::string path;
    if (!HostPath(fileName, path)) return INVALID_HANDLE_VALUE;
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DWORD access = MapGenericAccess(desiredAccess);
    // SetDeletion below demands DELETE access, and the share modes of other opens must be checked
    // against it as well.
    if (flags & FILE_FLAG_DELETE_ON_CLOSE) access |= DELETE;
    if (disposition == TRUNCATE_EXISTING && !(access & FILE_WRITE_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool reparse = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    const bool backup = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    const bool wantsRead = (access & ReadRights) != 0;
    const bool wantsWrite = (access & WriteRights) != 0;
    ResolvedPath resolved;
    if (!ResolvePath(path, resolved)) {
        // A missing folder on the way is passed on as ENOTDIR, which keeps it apart from a missing
        // file in an existing folder, reported with ENOENT further down.
        SetLastErrorForPath(resolved, errno == ENOENT ? ENOTDIR : errno);
        return INVALID_HANDLE_VALUE;
    }
    const char* name = resolved.name.c_str();
    // A file that appears or goes between the look and the open makes us look again.
    bool throughDanglingLink = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat status;
        // Links are followed unless the caller wants the link itself. A link to nothing therefore
        // looks like a missing file here and comes up again as EEXIST from the open.
        bool exists = fstatat(resolved.dir, name, &status, reparse ? AT_SYMLINK_NOFOLLOW : 0) == 0;
        if (!exists && errno != ENOENT) {
            SetLastErrorForPath(resolved, errno);
            return INVALID_HANDLE_VALUE;
        }
        if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
            SetLastErrorForPath(resolved, ENOENT);
            return INVALID_HANDLE_VALUE;
        }
        // Kept as a separate step instead of adding O_TRUNC to the open flags, since O_TRUNC would
        // empty the file before Register could refuse.
        const bool truncate = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
        int openFlags = O_CLOEXEC | (reparse ? O_NOFOLLOW : 0);
        if (exists) {
            if (disposition == CREATE_NEW) {
                SetLastError(ERROR_FILE_EXISTS);
                return INVALID_HANDLE_VALUE;
            }
            if (S_ISDIR(status.st_mode) && (!backup || truncate)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
            // The read-only attribute binds every caller, as it does on the platform.
            if (S_ISREG(status.st_mode) && HasNoWriteBits(status) &&
                (wantsWrite || truncate || (flags & FILE_FLAG_DELETE_ON_CLOSE))) {
                SetLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
            // Links get here only with FILE_FLAG_OPEN_REPARSE_POINT. Folders cannot be opened for
            // writing, so write access also ends in O_RDONLY. Opens for attributes alone use
            // O_PATH, which needs no permission on the file. Emptying needs a writable descriptor
            // even if the caller asked for reading only: CREATE_ALWAYS with read access gives
            // O_RDWR.
            if (S_ISLNK(status.st_mode))
                openFlags |= O_PATH;
            else if (S_ISDIR(status.st_mode))
                openFlags |= O_DIRECTORY | (wantsRead || wantsWrite ? O_RDONLY : O_PATH);
            else if (!wantsRead && !wantsWrite && !truncate)
                openFlags |= O_PATH;
            else if (wantsWrite || truncate)
                openFlags |= wantsRead ? O_RDWR : O_WRONLY;
            else
                openFlags |= O_RDONLY;
        } else {
            // Through a link to nothing the file it names is created, so no O_EXCL there.
            openFlags |= O_CREAT | (throughDanglingLink ? 0 : O_EXCL | O_NOFOLLOW) |
                         (wantsWrite ? (wantsRead ? O_RDWR : O_WRONLY) : O_RDONLY);
        }
        UniqueFd fd(openat(resolved.dir, name, openFlags, 0666));
        if (!fd) {
            // The name was missing when links were followed, yet it is taken: either a link to
            // nothing or a file made meanwhile. If it is a link, the next round opens without
            // O_EXCL and O_NOFOLLOW and creates the target.
            if (errno == EEXIST && disposition != CREATE_NEW && !exists && !reparse && !throughDanglingLink) {
                struct stat link;
                throughDanglingLink = fstatat(resolved.dir, name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                                      S_ISLNK(link.st_mode);
                continue;
            }
            // The name appeared or went after the look, so the look is out of date and the next
            // round decides anew.
            if ((errno == EEXIST && disposition != CREATE_NEW) || (errno == ENOENT && exists)) continue;
            if (errno == EEXIST) {
                SetLastError(ERROR_FILE_EXISTS);
                return INVALID_HANDLE_VALUE;
            }
            SetLastErrorForPath(resolved, errno);
            return INVALID_HANDLE_VALUE;
        }
        // The status is taken again from the descriptor, as the name may have changed hands since
        // the first look. The key in the table of opens must describe the file really opened.
        if (fstat(fd.get(), &status) != 0) {
            SetLastErrorFromErrno();
            return INVALID_HANDLE_VALUE;
        }
        if (S_ISDIR(status.st_mode) && !backup) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (!exists) {
            if (!GiveToFolderOwner(fd.get(), resolved.dir, name)) {
                // The error is saved before the clean-up, which may change errno and the last
                // error, and set again afterwards. The same pattern returns in the failure paths
                // below.
                DWORD error = SetLastErrorFromErrno();
                unlinkat(resolved.dir, name, 0);
                SetLastError(error);
                return INVALID_HANDLE_VALUE;
            }
            if (templateFile && templateFile != INVALID_HANDLE_VALUE) ApplyTemplate(fd.get(), templateFile);
            // Linux checks permissions when a file is opened, so the handle being made can still
            // write to its new read-only file. The mask clears the write bits: 0644 becomes 0444.
            if (flags & FILE_ATTRIBUTE_READONLY) fchmod(fd.get(), status.st_mode & 07555);
            fstat(fd.get(), &status);
        }
        auto object = std::make_shared<FileObject>(std::move(fd), AbsoluteHostPath(path), access, shareMode, flags,
                                                   status);
        // Emptying the file counts as writing it for the other opens.
        if (!object->Register(truncate ? FILE_WRITE_DATA : 0)) {
            DWORD error = GetLastError();
            if (!exists) unlinkat(resolved.dir, name, 0);
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        // Sharing is settled before the old content goes.
        if (truncate && ftruncate(object->fd(), 0) != 0) {
            DWORD error = SetLastErrorFromErrno();
            // The object is registered but has no handle yet whose closing would undo that, and
            // its destructor does not do it. Without this call the entry would stay and go on
            // refusing other opens.
            object->OnHandleClosed();
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        if ((flags & FILE_FLAG_DELETE_ON_CLOSE) && !object->SetDeletion(true, false, false)) {
            DWORD error = GetLastError();
            object->OnHandleClosed();
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        HANDLE handle = InsertHandle(object);
        // A successful open also reports through the last error whether the file was there before.
        // This comes last, because the calls above may have set the last error themselves.
        SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                            : ERROR_SUCCESS);
        return handle;
    }
    // Eight rounds in a row found the name changed between look and open; the call gives up and
    // reports the file as in use.
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) noexcept {
    try {
        HANDLE file = OpenFile(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes,
                               templateFile);
        // A descriptor applies to a file the call makes: only CREATE_NEW is sure to have made it.
        if (file != INVALID_HANDLE_VALUE && creationDisposition == CREATE_NEW && securityAttributes &&
            IsOwnerOnlyDescriptor(securityAttributes->lpSecurityDescriptor)) {
            auto object = FileFromHandle(file);
            if (!object || fchmod(object->fd(), S_IRUSR | S_IWUSR) != 0) {
                // The code is fixed before CloseHandle and DeleteFileW, since either may set the
                // last error. The handle is closed first, so that its own share mode does not
                // stand in the way of the deletion.
                DWORD error = object ? ERROR_ACCESS_DENIED : GetLastError();
                CloseHandle(file);
                DeleteFileW(fileName);
                SetLastError(error);
                return INVALID_HANDLE_VALUE;
            }
        }
        return file;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
              LPOVERLAPPED overlapped) noexcept {
    // Cleared before the first check, so that each failure below leaves a defined count.
    if (numberOfBytesRead) *numberOfBytesRead = 0;
    auto object = FileFromHandle(file);
    if (!object) return FALSE;
    // A null buffer is accepted for zero bytes only, and at least one place to report the count is
    // required: the pointer or the structure.
    if ((!buffer && numberOfBytesToRead) || (!numberOfBytesRead && !overlapped)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD transferred = 0;
    bool ok = object->Read(buffer, numberOfBytesToRead, transferred, overlapped);
    // Written on failure too, so the caller sees how much arrived before an error.
    if (numberOfBytesRead) *numberOfBytesRead = transferred;
    return ok ? TRUE : FALSE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD numberOfBytesToWrite, LPDWORD numberOfBytesWritten,
               LPOVERLAPPED overlapped) noexcept {
    if (numberOfBytesWritten) *numberOfBytesWritten = 0;
    auto object = FileFromHandle(file);
    if (!object) return FALSE;
    // The same argument rules as in ReadFile.
    if ((!buffer && numberOfBytesToWrite) || (!numberOfBytesWritten && !overlapped)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD transferred = 0;
    bool ok = object->Write(buffer, numberOfBytesToWrite, transferred, overlapped);
    if (numberOfBytesWritten) *numberOfBytesWritten = transferred;
    return ok ? TRUE : FALSE;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD numberOfBytesTransferred, BOOL) noexcept {
    if (!overlapped || !numberOfBytesTransferred) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!FileFromHandle(file)) return FALSE;
    // Every request completes before ReadFile or WriteFile returns, so there is nothing to wait for.
    *numberOfBytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    // Internal holds the Win32 code left by Read or Write, so a read at the end of the file
    // reports ERROR_HANDLE_EOF here again.
    if (overlapped->Internal != 0) {
        SetLastError(static_cast<DWORD>(overlapped->Internal));
        return FALSE;
    }
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                      DWORD moveMethod) noexcept {
    auto object = FileFromHandle(file);
    if (!object) return FALSE;
    LONGLONG position = 0;
    if (!object->Seek(distanceToMove.QuadPart, moveMethod, position)) return FALSE;
    // Written only after Seek has succeeded. The pointer may be null when the caller does not need
    // the new position.
    if (newFilePointer) newFilePointer->QuadPart = position;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) noexcept {
    auto object = FileFromHandle(file);
    if (!object) return FALSE;
    // Folders pass without write access, as they cannot be written through a handle here, though
    // flushing one still makes sense.
    if (!object->isDirectory() && !(object->access() & WriteRights)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // EINVAL means that the object does not support syncing, and then there is nothing to flush.
    if (fsync(object->fd()) != 0 && errno != EINVAL) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

namespace {

// Open file description locks: they belong to the handle, as Win32 locks do, and conflict
// between handles of one process as well as between processes.
BOOL ChangeLock(HANDLE file, short type, bool wait, DWORD lengthLow, DWORD lengthHigh,
                LPOVERLAPPED overlapped) noexcept {
    auto object = FileFromHandle(file);
    if (!object) return FALSE;
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto offset = (static_cast<ULONGLONG>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
    const auto length = (static_cast<ULONGLONG>(lengthHigh) << 32) | lengthLow;
    constexpr ULONGLONG Largest = static_cast<ULONGLONG>(std::numeric_limits<off_t>::max());
    // fcntl takes a length of 0 as "to the end of the file", so a zero length passed on would lock
    // far more than asked. An offset beyond off_t cannot be expressed at all.
    if (offset > Largest || length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The braces clear l_pid too, which the open file description commands require to be 0.
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    // A range past what a file offset can count runs to the end, however far the file grows.
    range.l_len = length > Largest - offset ? 0 : static_cast<off_t>(length);
    while (fcntl(object->fd(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0) {
        if (errno == EINTR) continue;
        // Both codes mean that another handle holds a conflicting lock. EBADF in the next case
        // means that the descriptor was not opened for the kind of lock: a shared one needs
        // reading, an exclusive one writing.
        if (errno == EAGAIN || errno == EACCES)
            SetLastError(ERROR_LOCK_VIOLATION);
        else if (errno == EBADF)
            SetLastError(ERROR_ACCESS_DENIED);
        else
            SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD lengthLow, DWORD lengthHigh, LPOVERLAPPED overlapped) noexcept {
    // Shared locks are the default. Without LOCKFILE_FAIL_IMMEDIATELY the call blocks until the
    // range is free.
    short type = (flags & LOCKFILE_EXCLUSIVE_LOCK) ? F_WRLCK : F_RDLCK;
    return ChangeLock(file, type, !(flags & LOCKFILE_FAIL_IMMEDIATELY), lengthLow, lengthHigh, overlapped);
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD lengthLow, DWORD lengthHigh, LPOVERLAPPED overlapped) noexcept {
    // Unlocking takes the same path and so obeys the same range rules; it has nothing to wait for.
    return ChangeLock(file, F_UNLCK, false, lengthLow, lengthHigh, overlapped);
}

BOOL SetEndOfFile(HANDLE file) noexcept {
    auto object = FileFromHandle(file);
    return object && object->Truncate() ? TRUE : FALSE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize) noexcept {
    auto object = FileFromHandle(file);
    if (!object) return FALSE;
    if (!fileSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat status;
    if (fstat(object->fd(), &status) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    // Size 0 for anything but a regular file, in agreement with FILE_END in Seek.
    fileSize->QuadPart = S_ISREG(status.st_mode) ? status.st_size : 0;
    return TRUE;
}

DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR filePath, DWORD filePathLength, DWORD) noexcept {
    auto object = FileFromHandle(file);
    if (!object) return 0;
    try {
        std::string path = object->isLink() ? std::string() : KernelPath(object->fd());
        if (path.empty()) path = object->path();
        std::wstring wide = Utf8ToWide(path);
        // Too small a buffer gives the size needed with the terminator, success the length without
        // it. For "/tmp/a" a buffer of 7 returns 6, while a buffer of 6 stays untouched and
        // returns 7.
        if (!filePath || wide.size() + 1 > filePathLength) return static_cast<DWORD>(wide.size() + 1);
        std::wmemcpy(filePath, wide.c_str(), wide.size() + 1);
        return static_cast<DWORD>(wide.size());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}
