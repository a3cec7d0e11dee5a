// Information by handle: attributes and times, sizes and links, directory listings, and the
// delete disposition.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <errhandlingapi.h>
#include <winerror.h>

#include "kernel/FileObject.h"
#include "kernel/LinuxErrors.h"

using namespace platform;

namespace {

// Answers queries and changes on an open file by its handle. The two exported functions turn the
// handle into a FileObject, check the buffer, and pick a helper by information class; listings and
// deletion go to the FileObject itself. The helpers read fstat and statx results from the
// descriptor and translate them to Win32 fields, or translate times and the read-only attribute
// back. A link opened itself takes a separate route, through the path it was opened by. Failures
// return false with the last error set.
bool CheckAccess(const FileObject& file, DWORD right) {
    if (file.access() & right) return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

// Has to pass before the buffer is cast and touched; a buffer larger than needed is accepted.
bool CheckSize(DWORD size, std::size_t needed) {
    if (size >= needed) return true;
    SetLastError(ERROR_BAD_LENGTH);
    return false;
}

// A link opened itself reports, as on the platform, whether it stands for a directory.
bool LinkTargetIsDirectory(const FileObject& file) {
    // The descriptor stands for the link itself, so the path is looked up again, this time
    // following links. A link that leads nowhere gives false, and the last error is not set for
    // it.
    ResolvedPath resolved;
    struct stat target;
    return ResolvePath(file.path(), resolved) && fstatat(resolved.dir, resolved.name.c_str(), &target, 0) == 0 &&
           S_ISDIR(target.st_mode);
}

bool Status(const FileObject& file, struct stat& status) {
    if (fstat(file.fd(), &status) == 0) return true;
    SetLastErrorFromErrno();
    return false;
}

// Uses the birth time where the file system records one, else the last write time.
LONGLONG CreationTime(const FileObject& file, const struct stat& status) {
    struct statx extended;
    // statx succeeds even when the file system has no birth time, so the returned mask must be
    // checked too. The empty name with AT_EMPTY_PATH means the descriptor itself.
    if (statx(file.fd(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &extended) == 0 &&
        (extended.stx_mask & STATX_BTIME)) {
        struct timespec birth {
            static_cast<time_t>(extended.stx_btime.tv_sec), static_cast<long>(extended.stx_btime.tv_nsec)
        };
        return FileTimeFromTimespec(birth);
    }
    return FileTimeFromTimespec(status.st_mtim);
}

bool QueryBasic(const FileObject& file, FILE_BASIC_INFO& info) {
    if (!CheckAccess(file, FILE_READ_ATTRIBUTES)) return false;
    struct stat status;
    if (!Status(file, status)) return false;
    info.CreationTime.QuadPart = CreationTime(file, status);
    info.LastAccessTime.QuadPart = FileTimeFromTimespec(status.st_atim);
    info.LastWriteTime.QuadPart = FileTimeFromTimespec(status.st_mtim);
    info.ChangeTime.QuadPart = FileTimeFromTimespec(status.st_ctim);
    info.FileAttributes = AttributesFromStatus(status, file.isLink() && LinkTargetIsDirectory(file));
    return true;
}

bool QueryStandard(const FileObject& file, FILE_STANDARD_INFO& info) {
    struct stat status;
    if (!Status(file, status)) return false;
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes.
    info.AllocationSize.QuadPart = static_cast<LONGLONG>(status.st_blocks) * 512;
    // For a directory or a link st_size is not a length of file data, so 0 is reported.
    info.EndOfFile.QuadPart = S_ISREG(status.st_mode) ? status.st_size : 0;
    // A directory has one name; its link count here only counts its subdirectories.
    info.NumberOfLinks = S_ISDIR(status.st_mode) ? 1 : static_cast<DWORD>(status.st_nlink);
    info.DeletePending = file.DeletePending() ? 1 : 0;
    info.Directory = S_ISDIR(status.st_mode) || (file.isLink() && LinkTargetIsDirectory(file)) ? 1 : 0;
    return true;
}

struct timespec TimespecFromFileTime(LONGLONG time) {
    // 0 leaves a time as it is; -1 asks the platform to stop updating it, which has no
    // counterpart here, so it is left as it is too.
    if (time == 0 || time == -1) return {0, UTIME_OMIT};
    constexpr LONGLONG SecondsFrom1601To1970 = 11644473600LL;
    // FILETIME counts 100 ns steps from 1601. 116444736015000000 gives 11644473601 - 11644473600 =
    // 1 second, and the remainder 5000000 times 100 gives 500000000 ns.
    LONGLONG seconds = time / 10'000'000LL - SecondsFrom1601To1970;
    return {static_cast<time_t>(seconds), static_cast<long>((time % 10'000'000LL) * 100)};
}

bool SetBasic(const FileObject& file, const FILE_BASIC_INFO& info) {
    if (!CheckAccess(file, FILE_WRITE_ATTRIBUTES)) return false;
    // The order is fixed by utimensat and futimens: access time first, then write time. The
    // creation and change times in `info` are not applied.
    struct timespec times[2] = {TimespecFromFileTime(info.LastAccessTime.QuadPart),
                                TimespecFromFileTime(info.LastWriteTime.QuadPart)};
    if (times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT) {
        int result;
        // A link's times are set by name without following it, or the target's would change
        // instead.
        if (file.isLink()) {
            ResolvedPath resolved;
            result = ResolvePath(file.path(), resolved)
                         ? utimensat(resolved.dir, resolved.name.c_str(), times, AT_SYMLINK_NOFOLLOW)
                         : -1;
        } else {
            result = futimens(file.fd(), times);
            // futimens refuses a descriptor opened only for its path with EBADF. The /proc name
            // reaches the same file, and flags stay 0 because that name is itself a link that must
            // be followed.
            if (result != 0 && errno == EBADF) result = utimensat(AT_FDCWD, ProcPath(file.fd()).c_str(), times, 0);
        }
        if (result != 0) {
            SetLastErrorFromErrno();
            return false;
        }
    }
    // A link has no permissions of its own to carry the read-only attribute.
    if (info.FileAttributes != 0 && !file.isLink()) {
        // Attributes of 0 mean no change, so clearing read-only takes another nonzero value such
        // as FILE_ATTRIBUTE_NORMAL. If this step fails, the times set above stay set.
        struct stat status;
        if (!Status(file, status)) return false;
        int error = ApplyReadOnly(AT_FDCWD, ProcPath(file.fd()).c_str(), status,
                                  (info.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0);
        if (error) {
            SetLastErrorFromErrno(error);
            return false;
        }
    }
    return true;
}

}  // namespace

BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS informationClass, LPVOID information,
                                  DWORD bufferSize) noexcept {
    // The shared pointer keeps the object alive for the whole call, even if another thread closes
    // the handle meanwhile.
    auto object = FileFromHandle(file);
    if (!object) return FALSE;
    if (!information) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    switch (informationClass) {
    case FileBasicInfo:
        return CheckSize(bufferSize, sizeof(FILE_BASIC_INFO)) &&
               QueryBasic(*object, *static_cast<FILE_BASIC_INFO*>(information));
    case FileStandardInfo:
        return CheckSize(bufferSize, sizeof(FILE_STANDARD_INFO)) &&
               QueryStandard(*object, *static_cast<FILE_STANDARD_INFO*>(information));
    case FileIdBothDirectoryInfo:
    case FileIdBothDirectoryRestartInfo:
        // The buffer size goes along unchecked here, as the entries vary in length; the restart
        // class asks for the listing from its beginning.
        return object->ReadDirectory(information, bufferSize, informationClass == FileIdBothDirectoryRestartInfo);
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
}

BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS informationClass, LPVOID information,
                                DWORD bufferSize) noexcept {
    auto object = FileFromHandle(file);
    if (!object) return FALSE;
    if (!information) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    switch (informationClass) {
    case FileBasicInfo:
        return CheckSize(bufferSize, sizeof(FILE_BASIC_INFO)) &&
               SetBasic(*object, *static_cast<const FILE_BASIC_INFO*>(information));
    case FileDispositionInfo:
        // The plain class respects the read-only attribute and removes the name when the last
        // handle closes; the extended class below chooses both by flags.
        return CheckSize(bufferSize, sizeof(FILE_DISPOSITION_INFO)) &&
               object->SetDeletion(static_cast<const FILE_DISPOSITION_INFO*>(information)->DeleteFile != 0, false,
                                   false);
    case FileDispositionInfoEx: {
        if (!CheckSize(bufferSize, sizeof(FILE_DISPOSITION_INFO_EX))) return FALSE;
        DWORD flags = static_cast<const FILE_DISPOSITION_INFO_EX*>(information)->Flags;
        return object->SetDeletion((flags & FILE_DISPOSITION_FLAG_DELETE) != 0,
                                   (flags & FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE) != 0,
                                   (flags & FILE_DISPOSITION_FLAG_POSIX_SEMANTICS) != 0);
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
}
