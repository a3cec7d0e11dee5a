#include "kernel/ReplacementFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "kernel/FolderOwnership.h"

namespace platform {

namespace {

constexpr mode_t OwnerOnly = S_IRUSR | S_IWUSR;
constexpr char TemporarySuffix[] = ".partial";

std::string RandomHex() {
    std::random_device random;
    // Two 32-bit values of eight digits each, plus the terminator. IsTemporaryOf expects exactly
    // these 16 digits.
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// "NAME.<16 hex digits>.partial" for the target NAME.
bool IsTemporaryOf(const std::string& entry, const std::string& name) {
    const std::size_t suffix = sizeof TemporarySuffix - 1;
    // The length is compared first, which keeps the later indexes in range. For "a.txt" it must be
    // 5 + 1 + 16 + 8 = 30.
    if (entry.size() != name.size() + 1 + 16 + suffix || entry.compare(0, name.size(), name) != 0 ||
        entry[name.size()] != '.' || entry.compare(entry.size() - suffix, suffix, TemporarySuffix) != 0)
        return false;
    for (std::size_t i = name.size() + 1; i < name.size() + 17; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(entry[i]))) return false;
    return true;
}

}  // namespace

int CreateOwnerOnlyFile(const std::filesystem::path& path, int accessFlags) {
    int descriptor = ::open(path.c_str(), accessFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, OwnerOnly);
    if (descriptor < 0) return -1;
    // The umask only takes rights away; what the file holds is the user's alone either way (and
    // the user is the folder's, when root makes it).
    if (!GiveToFolderOwner(descriptor, AT_FDCWD, path.c_str()) || ::fchmod(descriptor, OwnerOnly) != 0) {
        int error = errno;
        ::close(descriptor);
        ::unlink(path.c_str());
        errno = error;
        return -1;
    }
    return descriptor;
}

ReplacementFile::ReplacementFile(std::filesystem::path target) : target_(std::move(target)) {
    for (int attempt = 0;; ++attempt) {
        temporary_ = target_;
        temporary_ += "." + RandomHex() + TemporarySuffix;
        file_ = UniqueFd(CreateOwnerOnlyFile(temporary_, O_RDWR));
        if (file_.get() >= 0) break;
        // Only a name already taken is worth another random name; after nine attempts, or at once
        // for other errors, it throws.
        if (errno != EEXIST || attempt == 8) ThrowErrno(errno, "cannot create '" + temporary_.string() + "'");
    }
    // Held until the rename: a temporary that can be locked has no writer any more.
    ::flock(file_.get(), LOCK_EX | LOCK_NB);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) ::unlink(temporary_.c_str());
}

void ReplacementFile::Commit(bool flush, mode_t mode) {
    auto fail = [&](int error) {
        ::unlink(temporary_.c_str());
        // The temporary is already gone, so the destructor must not unlink that name again.
        committed_ = true;
        ThrowErrno(error, "cannot replace '" + target_.string() + "'");
    };
    // Flushed before the rename, so that a crash does not leave the target's name on content that
    // never reached the disk.
    if (flush && ::fsync(file_.get()) != 0) fail(errno);
    // The rights are set before the rename, so the target never appears under its name with the
    // wrong mode.
    if (mode != OwnerOnly && ::fchmod(file_.get(), mode) != 0) fail(errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
    committed_ = true;
}

int RemoveAbandonedTemporariesOf(const std::filesystem::path& target) {
    auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string name = target.filename().string();
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return 0;
    // closedir will close the descriptor given to fdopendir. The duplicate leaves `directory` open
    // for the *at calls in the loop.
    int listing = ::dup(directory.get());
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0) ::close(listing);
        return 0;
    }
    int removed = 0;
    while (dirent* entry = ::readdir(entries)) {
        if (!IsTemporaryOf(entry->d_name, name)) continue;
        // Opened without following a link and without waiting on a pipe: only a plain file of
        // this user's that no writer holds goes, and only if the name still names it.
        UniqueFd candidate(::openat(directory.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {
        }, named{};
        // A live writer still holds its lock, so the non-blocking attempt fails and its file is
        // skipped.
        if (candidate.get() < 0 || ::fstat(candidate.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid() || ::flock(candidate.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The name may have been renamed or reused since the open. Device and inode must match the
        // locked file before the name is removed.
        if (::fstatat(directory.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
            continue;
        if (::unlinkat(directory.get(), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(entries);
    return removed;
}

}  // namespace platform
