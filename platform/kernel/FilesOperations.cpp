// Operations on names: folders, deletion, copies, moves and attributes, with the platform's
// rules for read-only files, links and files other handles hold open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <errhandlingapi.h>
#include <winerror.h>

#include "kernel/FileObject.h"
#include "kernel/LinuxErrors.h"

using namespace platform;

namespace {

// A Win32 path made ready for the *at calls; false with the last error set.
bool Resolve(LPCWSTR path, ResolvedPath& resolved) {
    std::string hostPath;
    if (!HostPath(path, hostPath)) return false;
    if (!ResolvePath(hostPath, resolved)) {
        // A failure here concerns a folder in the middle of a very long path, and resolved.name is
        // not filled in yet. Passing ENOENT on as ENOTDIR keeps SetLastErrorForPath from examining
        // that empty name.
        SetLastErrorForPath(resolved, errno == ENOENT ? ENOTDIR : errno);
        return false;
    }
    return true;
}

// Describes a link itself unless `followLinks` is set, so that deleting or moving acts on the link
// and not on its target.
bool Look(const ResolvedPath& resolved, struct stat& status, bool followLinks = false) {
    if (fstatat(resolved.dir, resolved.name.c_str(), &status, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0) return true;
    SetLastErrorForPath(resolved, errno);
    return false;
}

// Follows the link; one that leads nowhere counts as no directory, and the last error is left
// alone.
bool LinkToDirectory(const ResolvedPath& resolved) {
    struct stat target;
    return fstatat(resolved.dir, resolved.name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
}

bool Fail(DWORD code) {
    SetLastError(code);
    return false;
}

// Call it straight after the failed system call, before anything else can change errno.
bool FailFromErrno() {
    SetLastErrorFromErrno();
    return false;
}

// Makes a change of names in the folder of `resolved` durable.
void SyncFolderOf(const ResolvedPath& resolved) {
    // The folder is named relative to resolved.dir: "a/b" gives "a", "/x" gives "/", and a bare
    // "x" gives ".", the folder resolved.dir stands for.
    std::size_t slash = resolved.name.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : resolved.name.substr(0, slash);
    UniqueFd fd(openat(resolved.dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure is not reported, since the rename it follows has already happened.
    if (fd) fsync(fd.get());
}

// Copies until read reports the end. On false, errno still holds the cause for the caller.
bool CopyContent(int from, int to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        // write may take fewer bytes than asked, so the rest is offered again from where it
        // stopped.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += put;
        }
    }
}

bool CopyFile(LPCWSTR existingFileName, LPCWSTR newFileName, bool failIfExists) {
    ResolvedPath source, target;
    if (!Resolve(existingFileName, source) || !Resolve(newFileName, target)) return false;
    UniqueFd from(openat(source.dir, source.name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from) {
        SetLastErrorForPath(source, errno);
        return false;
    }
    struct stat sourceStatus;
    if (fstat(from.get(), &sourceStatus) != 0) return FailFromErrno();
    // A directory can be opened for reading as well, so the open above does not rule it out.
    if (S_ISDIR(sourceStatus.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    struct stat targetStatus;
    // Links are followed here, so the checks below see the file that would be overwritten. A link
    // that leads nowhere counts as absent; the exclusive open then fails with EEXIST.
    bool exists = fstatat(target.dir, target.name.c_str(), &targetStatus, 0) == 0;
    if (exists) {
        if (failIfExists) return Fail(ERROR_FILE_EXISTS);
        // Copying a file onto itself would empty it.
        if (targetStatus.st_dev == sourceStatus.st_dev && targetStatus.st_ino == sourceStatus.st_ino)
            return Fail(ERROR_SHARING_VIOLATION);
        // The mode is tested explicitly because a process running as root could open the file for
        // writing in spite of it.
        if (S_ISDIR(targetStatus.st_mode) || HasNoWriteBits(targetStatus)) return Fail(ERROR_ACCESS_DENIED);
    }
    // O_EXCL keeps a file that appeared since the look from being overwritten. A read-only source,
    // say mode 0444, still works: the mode given at creation does not limit the descriptor that
    // creates the file.
    UniqueFd to(openat(target.dir, target.name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exists ? 0 : O_EXCL),
                       sourceStatus.st_mode & 0777));
    if (!to) {
        if (errno == EEXIST) return Fail(ERROR_FILE_EXISTS);
        SetLastErrorForPath(target, errno);
        return false;
    }
    if ((exists && ftruncate(to.get(), 0) != 0) || !CopyContent(from.get(), to.get())) {
        // Saved first, because closing and unlinking may change errno. Only a target created by
        // this call is removed.
        int error = errno;
        to = UniqueFd();
        if (!exists) unlinkat(target.dir, target.name.c_str(), 0);
        SetLastErrorFromErrno(error);
        return false;
    }
    // The copy keeps the attributes and the last write time, as the platform's copy does.
    fchmod(to.get(), sourceStatus.st_mode & 07777);
    // Set after the content, since each write moves the last write time.
    struct timespec times[2] = {sourceStatus.st_atim, sourceStatus.st_mtim};
    futimens(to.get(), times);
    return true;
}

bool MoveFile(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
    if (!newFileName) return Fail(ERROR_INVALID_PARAMETER);
    ResolvedPath source, target;
    if (!Resolve(existingFileName, source) || !Resolve(newFileName, target)) return false;
    struct stat sourceStatus;
    if (!Look(source, sourceStatus)) return false;
    // Linux would rename a file whatever its open handles allow, so the share modes of this
    // process's opens are checked first, here for the source and below for a target about to be
    // replaced.
    if (!CheckDeleteShared(sourceStatus.st_dev, sourceStatus.st_ino)) return false;
    struct stat targetStatus;
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    bool exists = fstatat(target.dir, target.name.c_str(), &targetStatus, AT_SYMLINK_NOFOLLOW) == 0;
    // Source and target can be one file, by the same name or by hard links; the replacement checks
    // are then skipped and the rename call decides. Without `replace` it reports EEXIST.
    bool sameFile = exists && targetStatus.st_dev == sourceStatus.st_dev && targetStatus.st_ino == sourceStatus.st_ino;
    if (exists && !sameFile) {
        if (!replace) return Fail(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(targetStatus.st_mode)) return Fail(ERROR_ACCESS_DENIED);
        // Only regular files are tested for write bits; a link being replaced is not judged by its
        // mode.
        if (S_ISREG(targetStatus.st_mode) && HasNoWriteBits(targetStatus)) return Fail(ERROR_ACCESS_DENIED);
        if (!CheckDeleteShared(targetStatus.st_dev, targetStatus.st_ino)) return false;
    }
    // RENAME_NOREPLACE makes the kernel refuse a target created after the look above, in one step
    // with the rename.
    int result = renameat2(source.dir, source.name.c_str(), target.dir, target.name.c_str(),
                           replace ? 0 : RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL && !replace) {
        // A file system without no-replace renames: the look above has to do.
        result = renameat(source.dir, source.name.c_str(), target.dir, target.name.c_str());
    }
    if (result != 0) {
        if (errno == EEXIST || errno == ENOTEMPTY) return Fail(ERROR_ALREADY_EXISTS);
        // The source was found above, so ENOENT is put down to the target, typically a missing
        // folder: ERROR_PATH_NOT_FOUND.
        SetLastErrorForPath(target, errno);
        return false;
    }
    if (flags & MOVEFILE_WRITE_THROUGH) {
        // The folder that gained the name is synced before the one that lost it.
        SyncFolderOf(target);
        SyncFolderOf(source);
    }
    return true;
}

}  // namespace

BOOL DeleteFileW(LPCWSTR fileName) noexcept {
    try {
        ResolvedPath resolved;
        struct stat status;
        if (!Resolve(fileName, resolved) || !Look(resolved, status)) return FALSE;
        // unlinkat asks only for rights on the folder, so the file's own read-only state has to be
        // checked here. A link is removed itself, whatever its target's mode.
        if (S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && HasNoWriteBits(status)))
            return Fail(ERROR_ACCESS_DENIED);
        if (!CheckDeleteShared(status.st_dev, status.st_ino)) return FALSE;
        if (unlinkat(resolved.dir, resolved.name.c_str(), 0) != 0) return FailFromErrno();
        return TRUE;
    } catch (...) {
        // Building paths allocates memory, and an exception must not leave a noexcept function.
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) noexcept {
    try {
        ResolvedPath resolved;
        if (!Resolve(pathName, resolved)) return FALSE;
        // The umask takes its bits from 0777; the security attributes are not read.
        if (mkdirat(resolved.dir, resolved.name.c_str(), 0777) != 0) {
            if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
            // mkdirat reports ENOENT for a missing parent folder, so no search for the missing
            // part is needed.
            if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
            return FailFromErrno();
        }
        return TRUE;
    } catch (...) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL RemoveDirectoryW(LPCWSTR pathName) noexcept {
    try {
        ResolvedPath resolved;
        struct stat status;
        if (!Resolve(pathName, resolved) || !Look(resolved, status)) return FALSE;
        // A link that stands for a directory is removed itself; its target stays.
        bool link = S_ISLNK(status.st_mode);
        if (link ? !LinkToDirectory(resolved) : !S_ISDIR(status.st_mode)) return Fail(ERROR_DIRECTORY);
        if (!link && HasNoWriteBits(status)) return Fail(ERROR_ACCESS_DENIED);
        if (!CheckDeleteShared(status.st_dev, status.st_ino)) return FALSE;
        // The flag must match the kind: a directory needs AT_REMOVEDIR, while a link is refused
        // with it.
        if (unlinkat(resolved.dir, resolved.name.c_str(), link ? 0 : AT_REMOVEDIR) != 0) return FailFromErrno();
        return TRUE;
    } catch (...) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) noexcept {
    try {
        return CopyFile(existingFileName, newFileName, failIfExists != FALSE);
    } catch (...) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) noexcept {
    try {
        return MoveFile(existingFileName, newFileName, flags);
    } catch (...) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

DWORD GetFileAttributesW(LPCWSTR fileName) noexcept {
    try {
        ResolvedPath resolved;
        struct stat status;
        if (!Resolve(fileName, resolved) || !Look(resolved, status)) return INVALID_FILE_ATTRIBUTES;
        // A link is described by its own status; its target is looked at only to tell whether it
        // is a directory.
        return AttributesFromStatus(status, S_ISLNK(status.st_mode) && LinkToDirectory(resolved));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_FILE_ATTRIBUTES;
    }
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) noexcept {
    try {
        ResolvedPath resolved;
        struct stat status;
        if (!Resolve(fileName, resolved) || !Look(resolved, status)) return FALSE;
        if (S_ISLNK(status.st_mode)) return TRUE;  // a link has no permissions of its own
        // Of the attributes, only read-only has an effect. The error comes back as the return
        // value, not through errno.
        int error = ApplyReadOnly(resolved.dir, resolved.name.c_str(), status,
                                  (attributes & FILE_ATTRIBUTE_READONLY) != 0);
        if (error) {
            SetLastErrorFromErrno(error);
            return FALSE;
        }
        return TRUE;
    } catch (...) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}
