#pragma once
// The file kernel object and the path handling shared by the Linux file functions.
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fileapi.h>

#include "kernel/KernelObject.h"
#include "kernel/UniqueFd.h"

namespace platform {

// ---- Paths ----

// The host path for a Win32 path: a leading "\\?\" is dropped, the rest is taken as it is
// ('/' separates, '\' is an ordinary character). False with ERROR_INVALID_PARAMETER for null.
bool HostPath(LPCWSTR path, std::string& hostPath) noexcept;

// A path reached in steps, so that paths longer than the kernel's limit can be used: `name`
// is relative to `dir` (AT_FDCWD for short paths).
struct ResolvedPath {
    UniqueFd holder;
    int dir = -1;
    std::string name;
};
// False with errno set.
bool ResolvePath(const std::string& hostPath, ResolvedPath& resolved);

// Sets the Win32 code for a path that failed with `error`: a missing file in an existing
// folder is ERROR_FILE_NOT_FOUND, a missing folder ERROR_PATH_NOT_FOUND.
void SetLastErrorForPath(const ResolvedPath& resolved, int error) noexcept;

// The absolute form of a host path against the current directory, without folding.
std::string AbsoluteHostPath(const std::string& hostPath);

// ---- Attributes ----

// "/proc/self/fd/N": reaches what a descriptor opened only for its path refers to.
std::string ProcPath(int fd);

bool HasNoWriteBits(const struct stat& status) noexcept;
// The Win32 attributes of what `status` describes; `linkToDirectory` for a link whose target
// is a directory.
DWORD AttributesFromStatus(const struct stat& status, bool linkToDirectory) noexcept;
// Clears or restores the write bits of `path` relative to `dir` (following links).
int ApplyReadOnly(int dir, const char* path, const struct stat& status, bool readOnly) noexcept;
// The FILETIME count for a host time.
LONGLONG FileTimeFromTimespec(const struct timespec& time) noexcept;

// ---- Open files of the process ----

// What every open of one file shares: the share modes granted and a pending deletion.
struct FileNode;

// Access rights with the generic rights expanded.
DWORD MapGenericAccess(DWORD access) noexcept;

// The open file behind a file HANDLE.
class FileObject : public KernelObject {
public:
    FileObject(UniqueFd fd, std::string path, DWORD access, DWORD share, DWORD flags, const struct stat& status);
    ~FileObject() override;

    void OnHandleClosed() override;

    int fd() const noexcept { return fd_.get(); }
    // The absolute path it was opened by (not folded, links not resolved).
    const std::string& path() const noexcept { return path_; }
    DWORD access() const noexcept { return access_; }
    DWORD share() const noexcept { return share_; }
    DWORD flags() const noexcept { return flags_; }
    bool isDirectory() const noexcept { return directory_; }
    // A symbolic link opened itself (FILE_FLAG_OPEN_REPARSE_POINT).
    bool isLink() const noexcept { return link_; }
    bool isOverlapped() const noexcept { return (flags_ & FILE_FLAG_OVERLAPPED) != 0; }

    // False with the last error set.
    bool Read(void* buffer, DWORD count, DWORD& transferred, OVERLAPPED* overlapped) noexcept;
    bool Write(const void* buffer, DWORD count, DWORD& transferred, OVERLAPPED* overlapped) noexcept;
    bool Seek(LONGLONG distance, DWORD method, LONGLONG& position) noexcept;
    bool Truncate() noexcept;

    // Marks or unmarks the file for deletion when its last handle closes; `now` removes the
    // name at once (the handles stay usable).
    bool SetDeletion(bool remove, bool ignoreReadOnly, bool now) noexcept;
    bool DeletePending() const noexcept;

    // Fills a buffer of FILE_ID_BOTH_DIR_INFO entries.
    bool ReadDirectory(void* buffer, DWORD size, bool restart) noexcept;

    // Registers the open with the other opens of the file, as one that also uses `overwrite`
    // rights; false with ERROR_SHARING_VIOLATION.
    bool Register(DWORD overwrite) noexcept;

private:
    UniqueFd fd_;
    std::string path_;
    DWORD access_;
    DWORD share_;
    DWORD flags_;
    bool directory_;
    bool link_;
    dev_t device_;
    ino_t inode_;
    std::shared_ptr<FileNode> node_;
    std::mutex mutex_;
    LONGLONG position_ = 0;
    DIR* listing_ = nullptr;
};

// The file a handle stands for; null with ERROR_INVALID_HANDLE when it stands for none.
std::shared_ptr<FileObject> FileFromHandle(HANDLE handle);

// False with ERROR_SHARING_VIOLATION when an open of the file in this process does not share
// deletion (a rename or delete of it would break that open).
bool CheckDeleteShared(dev_t device, ino_t inode) noexcept;

}  // namespace platform
