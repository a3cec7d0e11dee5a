/*
 * Copies the path into a zeroed buffer one character at a time and creates the folder named so far
 * at each separator and at the end, so parents exist before their children. The first folder that
 * can't be created stops the walk.
 */
#include "support/DirectoryChain.h"

#include <errhandlingapi.h>
#include <fileapi.h>
#include <winbase.h>
#include <winerror.h>

#include "support/Files.h"

namespace {

// The longest path the platform accepts, without its terminator.
constexpr std::size_t LongestPath = 32767;

}  // namespace

bool CreateDirectoryChain(const wchar_t* path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::size_t length = 0;
    while (length <= LongestPath && path[length] != L'\0') ++length;
    if (length > LongestPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto* buffer = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (length + 1) * sizeof(wchar_t)));
    if (!buffer) {
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
    }
    bool created = false;
    for (std::size_t i = 0; i <= length; ++i) {
        wchar_t c = path[i];
        bool separator = c == L'/' || c == PathSeparator;
        // A path that starts at the root has nothing to create before its first separator.
        if ((separator && i > 0) || c == L'\0') {
            // The zeroed buffer ends each prefix: a\b creates "a" at i = 1, then "a\b" at i = 3.
            // With a trailing separator the last folder is asked for twice, and the second call
            // counts as existing.
            created = CreateDirectoryW(buffer, nullptr) != FALSE || GetLastError() == ERROR_ALREADY_EXISTS;
            if (!created) break;
        }
        buffer[i] = separator ? PathSeparator : c;
    }
    // Freeing the buffer may change the last error, which callers read on failure.
    DWORD error = GetLastError();
    HeapFree(GetProcessHeap(), 0, buffer);
    SetLastError(error);
    return created;
}
