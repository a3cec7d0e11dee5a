/*
 * Reports a path as existing when its attributes can be read, folders included.
 */
#include <fileapi.h>
#include <shlwapi.h>

BOOL PathFileExistsW(LPCWSTR path) noexcept {
    if (!path || !*path) return FALSE;
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? TRUE : FALSE;
}
