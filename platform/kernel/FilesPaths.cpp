// Win32 paths on a Linux host: the extended-length prefix, paths longer than the kernel
// takes in one call, lexical full paths and the current directory.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <vector>

#include <errhandlingapi.h>
#include <winerror.h>

#include "kernel/FileObject.h"
#include "kernel/LinuxErrors.h"
#include "kernel/UtfText.h"

namespace platform {

namespace {

// Turns Win32 path strings into something Linux calls accept, and reports paths back in Win32
// form. HostPath converts the text, then ResolvePath yields a folder descriptor and a name short
// enough for the *at calls; when one of those fails, SetLastErrorForPath uses the same pair to
// tell a missing file from a missing folder. Full paths are computed from text alone. Relative
// paths depend on the current directory, which belongs to the whole process and which
// SetCurrentDirectoryW changes.
constexpr wchar_t ExtendedPrefix[] = L"\\\\?\\";
constexpr std::size_t ExtendedPrefixLength = 4;

bool HasExtendedPrefix(const wchar_t* path) noexcept { return std::wcsncmp(path, ExtendedPrefix, 4) == 0; }

bool CurrentDirectory(std::string& directory) {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            directory = buffer.data();
            return true;
        }
        // ERANGE means only that the buffer is too small, so it is doubled and tried again; the
        // current directory may be deeper than PATH_MAX.
        if (errno != ERANGE) return false;
        buffer.resize(buffer.size() * 2);
    }
}

// Copies `text` out the way the Win32 string functions do: the length without the terminator
// when it fits, else the size needed with the terminator.
DWORD CopyOut(const std::wstring& text, DWORD bufferLength, LPWSTR buffer) noexcept {
    // For "/tmp" a buffer of 5 characters is filled and 4 returned, while a buffer of 4 is left
    // untouched and 5 returned. A null buffer just asks for the size.
    if (text.size() + 1 > bufferLength || !buffer) return static_cast<DWORD>(text.size() + 1);
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

}  // namespace

bool HostPath(LPCWSTR path, std::string& hostPath) noexcept {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    try {
        // `\\?\/data/x` becomes "/data/x".
        if (HasExtendedPrefix(path)) path += ExtendedPrefixLength;
        hostPath = WideToUtf8(path);
        return true;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

bool ResolvePath(const std::string& hostPath, ResolvedPath& resolved) {
    resolved.holder = UniqueFd();
    resolved.dir = AT_FDCWD;
    // PATH_MAX includes the terminator, so a path of exactly that many bytes is already too long.
    if (hostPath.size() < PATH_MAX) {
        resolved.name = hostPath;
        return true;
    }
    // Walk the folders in pieces the kernel takes, each opened relative to the previous one.
    std::size_t start = 0;
    if (hostPath[0] == '/') {
        resolved.holder = UniqueFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!resolved.holder) return false;
        resolved.dir = resolved.holder.get();
        start = 1;
    }
    while (hostPath.size() - start >= PATH_MAX) {
        // The search starts where the piece is sure to fit. With PATH_MAX 4096 and start 1 the
        // slash is at index 4095 at most, leaving a piece of up to 4094 bytes. No slash in that
        // range means a single name too long to split.
        std::size_t cut = hostPath.rfind('/', start + PATH_MAX - 2);
        if (cut == std::string::npos || cut <= start) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string piece = hostPath.substr(start, cut - start);
        UniqueFd next(openat(resolved.dir, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next) return false;
        // Replaced only after the open, because resolved.dir still refers to the previous folder
        // until then. The holder must outlive every use of resolved.dir.
        resolved.holder = std::move(next);
        resolved.dir = resolved.holder.get();
        start = cut + 1;
        while (start < hostPath.size() && hostPath[start] == '/') ++start;
    }
    // Nothing left after the slashes means that the last opened folder itself was asked for.
    resolved.name = start < hostPath.size() ? hostPath.substr(start) : std::string(".");
    return true;
}

// ENOENT alone needs a second look: for "a/b/c.txt" the folder "a/b" is checked, and its absence
// gives ERROR_PATH_NOT_FOUND. A bare name counts as being in an existing folder, an empty one does
// not.
void SetLastErrorForPath(const ResolvedPath& resolved, int error) noexcept {
    if (error != ENOENT) {
        SetLastErrorFromErrno(error);
        return;
    }
    std::string name = resolved.name;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    bool folderExists = !name.empty();
    std::size_t slash = name.rfind('/');
    if (folderExists && slash != std::string::npos) {
        std::string folder = slash == 0 ? std::string("/") : name.substr(0, slash);
        struct stat status;
        folderExists = fstatat(resolved.dir, folder.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode);
    }
    SetLastError(folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
}

std::string AbsoluteHostPath(const std::string& hostPath) {
    if (!hostPath.empty() && hostPath[0] == '/') return hostPath;
    std::string directory;
    // Without a readable current directory the path stays relative.
    if (!CurrentDirectory(directory)) return hostPath;
    if (directory.empty() || directory.back() != '/') directory += '/';
    return directory + hostPath;
}

}  // namespace platform

using namespace platform;

// Works on the text only, so the path need not exist and ".." drops the name before it even where
// that name is a link. From "/home/u", "../a/./b/" gives "/home/a/b/".
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) noexcept {
    if (filePart) *filePart = nullptr;
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (*fileName == L'\0') {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    try {
        std::wstring path(fileName);
        std::wstring full;
        if (HasExtendedPrefix(fileName)) {
            // Extended-length paths are taken literally, as the platform does.
            full = path;
        } else {
            std::wstring base;
            if (path[0] != L'/') {
                std::string directory;
                if (!CurrentDirectory(directory)) {
                    SetLastErrorFromErrno();
                    return 0;
                }
                base = Utf8ToWide(directory);
            }
            std::vector<std::wstring> parts;
            auto take = [&parts](const std::wstring& text) {
                std::size_t start = 0;
                while (start <= text.size()) {
                    std::size_t end = text.find(L'/', start);
                    if (end == std::wstring::npos) end = text.size();
                    std::wstring part = text.substr(start, end - start);
                    if (part == L"..") {
                        // At the root there is nothing to drop, so "/../a" is "/a".
                        if (!parts.empty()) parts.pop_back();
                    } else if (!part.empty() && part != L".") {
                        parts.push_back(std::move(part));
                    }
                    start = end + 1;
                }
            };
            take(base);
            take(path);
            for (const auto& part : parts) full += L'/' + part;
            // An empty list of parts is the root, and a trailing slash of the input is kept.
            if (full.empty() || path.back() == L'/') full += L'/';
        }
        DWORD result = CopyOut(full, bufferLength, buffer);
        // CopyOut returns the plain length only when it copied; otherwise the buffer holds no path
        // to point into. A path ending in a slash has no file part, so the pointer stays null.
        if (result == full.size() && filePart) {
            std::size_t slash = full.rfind(L'/');
            if (slash != std::wstring::npos && slash + 1 < full.size()) *filePart = buffer + slash + 1;
        }
        return result;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) noexcept {
    try {
        std::string directory;
        if (!CurrentDirectory(directory)) {
            SetLastErrorFromErrno();
            return 0;
        }
        return CopyOut(Utf8ToWide(directory), bufferLength, buffer);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName) noexcept {
    try {
        std::string path;
        if (!HostPath(pathName, path)) return FALSE;
        ResolvedPath resolved;
        if (!ResolvePath(path, resolved)) {
            SetLastErrorForPath(resolved, errno == ENOENT ? ENOTDIR : errno);
            return FALSE;
        }
        struct stat status;
        // Looked at before opening, so that a missing path and one that is no folder get different
        // error codes.
        if (fstatat(resolved.dir, resolved.name.c_str(), &status, 0) != 0) {
            SetLastErrorForPath(resolved, errno);
            return FALSE;
        }
        if (!S_ISDIR(status.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        // Changing through a descriptor also works for paths too long for chdir, and O_PATH needs
        // no read permission on the folder.
        UniqueFd folder(openat(resolved.dir, resolved.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder || fchdir(folder.get()) != 0) {
            SetLastErrorFromErrno();
            return FALSE;
        }
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}
