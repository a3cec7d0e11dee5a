// Window classes.
#include <cstring>

#include <errhandlingapi.h>

#include "windowing/WindowSystem.h"

using namespace platform::windowing::detail;

namespace platform::windowing::detail {

// Keeps the table of window classes, keyed by folded name, and answers queries about it.
// Registration adds a shared record with a fresh atom; lookup, removal and class information all
// go through FindClassLocked, which accepts a name or an atom in pointer form. The table lives in
// the global state, so callers must hold its mutex, and an unknown class comes back as null.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name) {
    auto& state = GlobalState();
    if (!name) return nullptr;
    if (IS_INTRESOURCE(name)) {
        // An atom travels in the pointer's low word and must not be read as text. The table is
        // keyed by name, so finding an atom takes a scan.
        auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
        for (auto& [key, windowClass] : state.classes)
            if (windowClass->atom == atom) return windowClass;
        return nullptr;
    }
    auto found = state.classes.find(FoldClassName(name));
    return found == state.classes.end() ? nullptr : found->second;
}

}  // namespace platform::windowing::detail

// Returns the new class's atom, or 0 with the last error set. Names in atom form, empty names and
// negative extra sizes are refused.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) noexcept {
    if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXW) || !windowClass->lpszClassName ||
        IS_INTRESOURCE(windowClass->lpszClassName) || !*windowClass->lpszClassName || windowClass->cbClsExtra < 0 ||
        windowClass->cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        auto& state = GlobalState();
        Lock lock(state.mutex);
        std::wstring key = FoldClassName(windowClass->lpszClassName);
        // The key is folded, so names that fold alike collide; the record keeps the spelling as
        // given.
        if (state.classes.count(key)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
        auto record = std::make_shared<WindowClass>();
        record->name = windowClass->lpszClassName;
        record->atom = state.nextAtom++;
        record->style = windowClass->style;
        record->procedure = windowClass->lpfnWndProc;
        record->classExtra = windowClass->cbClsExtra;
        record->windowExtra = windowClass->cbWndExtra;
        record->instance = windowClass->hInstance;
        record->icon = windowClass->hIcon;
        record->smallIcon = windowClass->hIconSm;
        record->cursor = windowClass->hCursor;
        record->background = windowClass->hbrBackground;
        record->menuName = windowClass->lpszMenuName;
        state.classes.emplace(std::move(key), record);
        return record->atom;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) noexcept {
    auto& state = GlobalState();
    Lock lock(state.mutex);
    auto record = FindClassLocked(className);
    if (!record) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // A class still in use by windows stays registered.
    if (record->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // Uses the recorded name because `className` may be an atom, which cannot be folded.
    state.classes.erase(FoldClassName(record->name));
    return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, LPWNDCLASSEXW windowClass) noexcept {
    if (!windowClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Lock lock(GlobalState().mutex);
    auto record = FindClassLocked(className);
    if (!record) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    windowClass->style = record->style;
    windowClass->lpfnWndProc = record->procedure;
    windowClass->cbClsExtra = record->classExtra;
    windowClass->cbWndExtra = record->windowExtra;
    windowClass->hInstance = record->instance;
    windowClass->hIcon = record->icon;
    windowClass->hIconSm = record->smallIcon;
    windowClass->hCursor = record->cursor;
    windowClass->hbrBackground = record->background;
    windowClass->lpszMenuName = record->menuName;
    // Hands back the caller's own pointer, so a query by atom gets the atom and not the name.
    windowClass->lpszClassName = className;
    return record->atom;
}

// Copies the name as it was registered and returns its length without the terminator; 0 signals
// failure.
int GetClassNameW(HWND window, LPWSTR className, int maxCount) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!className || maxCount <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::wstring& name = found->windowClass->name;
    // Leaves room for the terminator and cuts longer names: "Button" with maxCount 4 gives "But"
    // and returns 3.
    int count = std::min<int>(maxCount - 1, static_cast<int>(name.size()));
    std::memcpy(className, name.data(), static_cast<std::size_t>(count) * sizeof(wchar_t));
    className[count] = 0;
    return count;
}
