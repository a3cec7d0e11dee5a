// Relative paths between two places on one file system. A Windows host refuses a relative
// path between two volumes; here two file systems (devices) take the place of volumes.
#include <sys/stat.h>

#include <cwchar>
#include <filesystem>
#include <new>
#include <optional>

#include <errhandlingapi.h>
#include <fileapi.h>
#include <shlwapi.h>
#include <winerror.h>

#include "kernel/UtfText.h"

namespace {

namespace fs = std::filesystem;

// Absolute and without "." or ".." parts or a closing separator; the current directory
// completes a relative path, as GetFullPathNameW does.
fs::path Normalized(LPCWSTR text) {
    fs::path path = fs::absolute(fs::path(platform::WideToUtf8(text))).lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

// The device of the nearest part of the path that exists: a file that is still to be made
// lives on the file system of its folder.
std::optional<dev_t> DeviceOf(fs::path path) {
    for (;;) {
        struct stat information {};
        if (::stat(path.c_str(), &information) == 0) return information.st_dev;
        if (!path.has_relative_path()) return std::nullopt;
        path = path.parent_path();
    }
}

}  // namespace

BOOL PathRelativePathToW(LPWSTR path, LPCWSTR from, DWORD fromAttributes, LPCWSTR to, DWORD toAttributes) noexcept {
    if (!path || !from || !to || !*from || !*to) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        fs::path folder = Normalized(from);
        if (!(fromAttributes & FILE_ATTRIBUTE_DIRECTORY)) folder = folder.parent_path();
        fs::path target = Normalized(to);

        auto folderDevice = DeviceOf(folder);
        auto targetDevice = DeviceOf(target);
        if (!folderDevice || !targetDevice || *folderDevice != *targetDevice) {
            SetLastError(ERROR_NOT_SAME_DEVICE);
            return FALSE;
        }

        fs::path relative = target.lexically_relative(folder);
        if (relative.empty()) {
            SetLastError(ERROR_NOT_SAME_DEVICE);
            return FALSE;
        }
        std::string text = relative.string();
        if (text != "." && text != ".." && !text.starts_with("../")) text = "./" + text;

        std::wstring result = platform::Utf8ToWide(text);
        if (result.size() >= MAX_PATH) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::wmemcpy(path, result.c_str(), result.size() + 1);
        return TRUE;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    } catch (...) {
        // The current directory, needed for a relative argument, is gone.
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
}
