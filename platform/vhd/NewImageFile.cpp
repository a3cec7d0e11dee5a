#include "vhd/NewImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <string_view>
#include <vector>

#include <winerror.h>

#include "kernel/LinuxErrors.h"
#include "kernel/ReplacementFile.h"

namespace platform::vhd {

void ThrowImageWriteError(DWORD code) {
    throw ServiceFailure(HRESULT_FROM_WIN32(static_cast<long>(code)), "virtual disk image write failed");
}

namespace {

// A missing folder is a missing path to Windows, not a missing file.
[[noreturn]] void Fail(int error) {
    if (error == ENOENT || error == ENOTDIR) ThrowImageWriteError(ERROR_PATH_NOT_FOUND);
    ThrowImageWriteError(Win32ErrorFromErrno(error));
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameFile(int descriptor, const std::string& path) noexcept {
    struct stat held {
    }, named{};
    return fstat(descriptor, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

NewImageFile::NewImageFile(std::string path, bool unnamedWhileWriting) : path_(std::move(path)) {
    // Refuse early, before anything is written; the final naming step checks again.
    struct stat existing {};
    if (lstat(path_.c_str(), &existing) == 0) ThrowImageWriteError(ERROR_FILE_EXISTS);
    if (errno != ENOENT) Fail(errno);

    // A disk holds what its guest holds: like the real host, only its owner may read it,
    // whatever the umask says.
    constexpr mode_t OwnerOnly = S_IRUSR | S_IWUSR;
    if (unnamedWhileWriting) {
        descriptor_ = open(FolderOf(path_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, OwnerOnly);
        if (descriptor_ >= 0) {
            unnamed_ = true;
            RestrictToOwner(OwnerOnly);
            return;
        }
        // File systems without unnamed files answer one of these.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Fail(errno);
    }
    descriptor_ = CreateOwnerOnlyFile(path_, O_RDWR);
    if (descriptor_ < 0) Fail(errno);
    RestrictToOwner(OwnerOnly);
}

void NewImageFile::RestrictToOwner(mode_t mode) {
    if (fchmod(descriptor_, mode) == 0) return;
    int error = errno;
    Discard();
    Fail(error);
}

NewImageFile::~NewImageFile() {
    if (!published_) Discard();
}

void NewImageFile::Discard() noexcept {
    if (descriptor_ < 0) return;
    // Remove the name only while it still is this file: someone may have replaced it.
    if (!unnamed_ && SameFile(descriptor_, path_)) unlink(path_.c_str());
    close(descriptor_);
    descriptor_ = -1;
}

void NewImageFile::Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t written = pwrite(descriptor_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
}

void NewImageFile::Fill(std::uint64_t offset, std::uint64_t length, std::uint8_t value) {
    // One small buffer, repeated in a vector write: megabytes of fill cost one system call
    // and no more memory than the buffer.
    constexpr std::size_t chunk = 64 * 1024;
    const std::vector<std::uint8_t> pattern(static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk)), value);
    std::vector<iovec> pieces;
    while (length > 0) {
        pieces.clear();
        std::uint64_t batch = 0;
        while (batch < length && pieces.size() < static_cast<std::size_t>(IOV_MAX)) {
            std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - batch, chunk));
            pieces.push_back({const_cast<std::uint8_t*>(pattern.data()), piece});
            batch += piece;
        }
        ssize_t written = pwritev(descriptor_, pieces.data(), static_cast<int>(pieces.size()),
                                  static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        offset += static_cast<std::uint64_t>(written);
        length -= static_cast<std::uint64_t>(written);
    }
}

void NewImageFile::SetLength(std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        ThrowImageWriteError(ERROR_HANDLE_DISK_FULL);
    while (ftruncate(descriptor_, static_cast<off_t>(length)) != 0)
        if (errno != EINTR) Fail(errno);
}

int NewImageFile::Publish() {
    // The name must never lead to an image whose contents a crash could still lose.
    while (fdatasync(descriptor_) != 0)
        if (errno != EINTR) Fail(errno);
    if (unnamed_) {
        // Linking by descriptor needs a capability; the process's descriptor link does not.
        if (linkat(descriptor_, "", AT_FDCWD, path_.c_str(), AT_EMPTY_PATH) != 0) {
            if (errno != ENOENT && errno != EPERM) Fail(errno);
            std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) Fail(errno);
        }
    }
    published_ = true;
    int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}

}  // namespace platform::vhd
