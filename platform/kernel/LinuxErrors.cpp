/*
 * Translates errno values into Win32 codes with one switch, and the setters store the result as
 * the thread's last error.
 */
#include "kernel/LinuxErrors.h"

#include <cerrno>

#include <errhandlingapi.h>
#include <winerror.h>

namespace platform {

DWORD Win32ErrorFromErrno(int error) noexcept {
    switch (error) {
    case 0: return ERROR_SUCCESS;
    // The number alone cannot tell a missing file from a missing folder; SetLastErrorForPath makes
    // that distinction where the path is known.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_HANDLE_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    // On Linux this is also EWOULDBLOCK, which a non-blocking flock gives when another holder has
    // the lock.
    case EAGAIN: return ERROR_SHARING_VIOLATION;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ELOOP: return ERROR_CANTOPEN;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_WRITE_FAULT;
    // Unlisted values still become a failure code, never ERROR_SUCCESS.
    default: return ERROR_FUNCTION_FAILED;
    }
}

// Must be called before anything else can overwrite errno.
DWORD SetLastErrorFromErrno() noexcept { return SetLastErrorFromErrno(errno); }

DWORD SetLastErrorFromErrno(int error) noexcept {
    DWORD code = Win32ErrorFromErrno(error);
    SetLastError(code);
    return code;
}

}  // namespace platform
