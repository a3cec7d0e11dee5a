#include "host/compute/ComputeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <winerror.h>

#include "host/compute/ComputeFailure.h"
#include "kernel/LinuxErrors.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

namespace {

void WriteAll(int descriptor, std::string_view content, const std::filesystem::path& path, const std::string& what,
              bool flush = true) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t written = ::write(descriptor, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            ThrowFileFailure(errno, path, what);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (flush && ::fsync(descriptor) != 0) ThrowFileFailure(errno, path, what);
}

// The files of a machine hold its secrets (keys, memory): like the real host, which gives them
// to the machine and its owner only, nobody else may read them, whatever the umask says.
constexpr mode_t OwnerOnly = S_IRUSR | S_IWUSR;

int CreateOwnerOnly(const std::filesystem::path& path) {
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, OwnerOnly);
    if (descriptor >= 0 && ::fchmod(descriptor, OwnerOnly) != 0) {
        int error = errno;
        ::close(descriptor);
        ::unlink(path.c_str());
        errno = error;
        return -1;
    }
    return descriptor;
}

}  // namespace

void ThrowFileFailure(int error, const std::filesystem::path& path, const std::string& what) {
    HRESULT code = HRESULT_FROM_WIN32(static_cast<long>(Win32ErrorFromErrno(error)));
    // As on Windows: a missing folder on the way is another failure than a missing file.
    std::error_code ignored;
    if (error == ENOENT && path.has_parent_path() && !std::filesystem::is_directory(path.parent_path(), ignored))
        code = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    throw ComputeFailure(code, what + " '" + path.string() + "': " + std::strerror(error) + ".");
}

std::string ReadWholeFile(const std::filesystem::path& path, const std::string& what) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) ThrowFileFailure(errno, path, what);
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            ThrowFileFailure(errno, path, what);
        }
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

void CreateNewFile(const std::filesystem::path& path, std::string_view content, const std::string& what) {
    UniqueFd file(CreateOwnerOnly(path));
    if (file.get() < 0) ThrowFileFailure(errno, path, what);
    try {
        WriteAll(file.get(), content, path, what);
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

void ReplaceFile(const std::filesystem::path& path, std::string_view content, const std::string& what, bool flush) {
    auto temporary = path;
    temporary += ".partial";
    {
        // What an interrupted write left is made anew, never written through.
        ::unlink(temporary.c_str());
        UniqueFd file(CreateOwnerOnly(temporary));
        if (file.get() < 0) ThrowFileFailure(errno, path, what);
        try {
            WriteAll(file.get(), content, path, what, flush);
        } catch (...) {
            ::unlink(temporary.c_str());
            throw;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        ThrowFileFailure(error, path, what);
    }
}

}  // namespace platform::host
