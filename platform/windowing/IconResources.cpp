// Cursors and icons. The program's own icon resources are taken as present: an icon is a
// handle that names the resource and the size asked for.
#include <map>
#include <tuple>

#include <errhandlingapi.h>

#include "windowing/WindowSystem.h"

namespace {

// The mutex guards the shared handles, the handle counter and the current cursor. The map is keyed
// by module, resource number, type and size, so one icon asked for at 16x16 and at 32x32 has two
// shared handles.
struct ImageTable {
    std::mutex mutex;
    std::map<std::tuple<HINSTANCE, ULONG_PTR, UINT, int, int>, HANDLE> shared;
    UINT_PTR next = 0x50000;
    HCURSOR cursor = nullptr;
};

ImageTable& Images() {
    // Allocated on first use and never freed, so the table can still be used while static objects
    // are being destroyed.
    static ImageTable* table = new ImageTable;
    return *table;
}

HANDLE Image(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, bool shared) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only numbered resources are accepted. A name given as a string fails here and is never read.
    if (!IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto& images = Images();
    std::lock_guard lock(images.mutex);
    auto key = std::make_tuple(instance, reinterpret_cast<ULONG_PTR>(name), type, width, height);
    if (shared) {
        auto found = images.shared.find(key);
        if (found != images.shared.end()) return found->second;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(images.next);
    // Handles run 0x50000, 0x50004 and so on. A request that is not shared takes a new one each
    // time, even for the same resource.
    images.next += 4;
    if (shared) images.shared.emplace(key, handle);
    return handle;
}

}  // namespace

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) noexcept {
    try {
        return static_cast<HCURSOR>(Image(instance, name, IMAGE_CURSOR, 0, 0, true));
    } catch (...) {
        return nullptr;
    }
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) noexcept {
    try {
        return static_cast<HICON>(Image(instance, name, IMAGE_ICON, 0, 0, true));
    } catch (...) {
        return nullptr;
    }
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags) noexcept {
    if (type != IMAGE_ICON && type != IMAGE_CURSOR && type != IMAGE_BITMAP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        return Image(instance, name, type, width, height, (flags & LR_SHARED) != 0);
    } catch (...) {
        return nullptr;
    }
}

BOOL DestroyIcon(HICON) noexcept { return TRUE; }

// There is one current cursor for the whole process, not one per thread.
HCURSOR SetCursor(HCURSOR cursor) noexcept {
    auto& images = Images();
    std::lock_guard lock(images.mutex);
    HCURSOR previous = images.cursor;
    images.cursor = cursor;
    return previous;
}
