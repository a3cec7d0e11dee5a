// The system menu of a window.
#include <errhandlingapi.h>

#include "windowing/WindowSystem.h"

using namespace platform::windowing::detail;

namespace platform::windowing::detail {

namespace {

// The caller holds the global lock. A handle whose menu was destroyed, for example by
// GetSystemMenu with revert set, gives null, so a program that kept the old handle gets a failure
// instead of another menu.
std::shared_ptr<Menu> FindMenuLocked(HMENU menu) {
    auto& menus = GlobalState().menus;
    auto found = menus.find(reinterpret_cast<UINT_PTR>(menu));
    return found == menus.end() ? nullptr : found->second;
}

// The item index for a command identifier or a position; -1 when there is none.
int FindItem(const Menu& menu, UINT item, UINT flags) {
    // MF_BYCOMMAND is zero, so a missing MF_BYPOSITION means that item is an identifier. In a new
    // menu of seven items SC_CLOSE is found at index 6, and so is position 6, while position 7
    // gives -1.
    if (flags & MF_BYPOSITION) return item < menu.items.size() ? static_cast<int>(item) : -1;
    for (std::size_t i = 0; i < menu.items.size(); ++i)
        if (menu.items[i].id == item) return static_cast<int>(i);
    return -1;
}

}  // namespace

// The item states come from the window's style at this moment. The caller holds the global lock
// and gets null when the window is gone.
HMENU CreateSystemMenuLocked(HWND window) {
    auto& state = GlobalState();
    auto record = FindWindowLocked(window);
    if (!record) return nullptr;
    auto menu = std::make_shared<Menu>();
    menu->window = window;
    DWORD style = record->style;
    auto grayedUnless = [](bool available) { return available ? 0u : static_cast<UINT>(MF_GRAYED); };
    // For a maximized window with a full frame and both boxes, Restore, Minimize and Close come
    // out enabled, and Move, Size and Maximize gray.
    bool restorable = (style & (WS_MINIMIZE | WS_MAXIMIZE)) != 0;
    menu->items = {
        {SC_RESTORE, grayedUnless(restorable), L"&Restore"},
        {SC_MOVE, grayedUnless(!(style & WS_MAXIMIZE)), L"&Move"},
        {SC_SIZE, grayedUnless((style & WS_THICKFRAME) && !(style & WS_MAXIMIZE)), L"&Size"},
        {SC_MINIMIZE, grayedUnless((style & WS_MINIMIZEBOX) && !(style & WS_MINIMIZE)), L"Mi&nimize"},
        {SC_MAXIMIZE, grayedUnless((style & WS_MAXIMIZEBOX) && !(style & WS_MAXIMIZE)), L"Ma&ximize"},
        {0, static_cast<UINT>(MF_SEPARATOR), L""},
        {SC_CLOSE, 0, L"&Close\tAlt+F4"},
    };
    HMENU handle = reinterpret_cast<HMENU>(state.nextHandle);
    state.nextHandle += 4;
    // The menu enters the table before the window names it, so a failed insertion leaves no handle
    // in the record that leads nowhere.
    state.menus.emplace(reinterpret_cast<UINT_PTR>(handle), menu);
    record->systemMenu = handle;
    return handle;
}

void DestroyMenuLocked(HMENU menu) { GlobalState().menus.erase(reinterpret_cast<UINT_PTR>(menu)); }

bool SystemCommandAllowedLocked(const Window& window, UINT command) {
    // Without a menu nothing can have been grayed or deleted, so every command passes.
    if (!window.systemMenu) return true;
    auto menu = FindMenuLocked(window.systemMenu);
    if (!menu) return true;
    int index = FindItem(*menu, command, MF_BYCOMMAND);
    // Deleting an item forbids its command: once Close is gone from the menu, SC_CLOSE is refused.
    // Commands outside these six were never in the menu, so their absence means nothing.
    if (index < 0)
        return command != SC_CLOSE && command != SC_MINIMIZE && command != SC_MAXIMIZE && command != SC_RESTORE &&
               command != SC_SIZE && command != SC_MOVE;
    return !(menu->items[static_cast<std::size_t>(index)].state & (MF_GRAYED | MF_DISABLED));
}

}  // namespace platform::windowing::detail

HMENU GetSystemMenu(HWND window, BOOL revert) noexcept {
    try {
        Lock lock(GlobalState().mutex);
        auto record = FindWindowLocked(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (!(record->style & WS_SYSMENU)) return nullptr;
        if (revert) {
            // The next call without revert builds a new menu, which brings back deleted items and
            // their first states.
            if (record->systemMenu) DestroyMenuLocked(record->systemMenu);
            record->systemMenu = nullptr;
            return nullptr;
        }
        if (record->systemMenu) return record->systemMenu;
        return CreateSystemMenuLocked(window);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) noexcept {
    Lock lock(GlobalState().mutex);
    auto record = FindMenuLocked(menu);
    if (!record) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    int index = FindItem(*record, item, flags);
    if (index < 0) return -1;
    UINT& state = record->items[static_cast<std::size_t>(index)].state;
    UINT previous = state & (MF_GRAYED | MF_DISABLED);
    // Only the two enabling bits change, so a separator stays a separator. Graying an enabled
    // Close returns 0, and enabling it again returns MF_GRAYED.
    state = (state & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(previous);
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) noexcept {
    Lock lock(GlobalState().mutex);
    auto record = FindMenuLocked(menu);
    if (!record) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    int index = FindItem(*record, position, flags);
    if (index < 0) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    // Later items move down by one: after the separator at 5 is deleted, Close is at position 5.
    record->items.erase(record->items.begin() + index);
    return TRUE;
}

int GetMenuItemCount(HMENU menu) noexcept {
    Lock lock(GlobalState().mutex);
    auto record = FindMenuLocked(menu);
    if (!record) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(record->items.size());
}

UINT GetMenuItemID(HMENU menu, int position) noexcept {
    Lock lock(GlobalState().mutex);
    auto record = FindMenuLocked(menu);
    // The sign is tested before the cast, which would turn a negative position into a huge index.
    if (!record || position < 0 || static_cast<std::size_t>(position) >= record->items.size())
        return static_cast<UINT>(-1);
    return record->items[static_cast<std::size_t>(position)].id;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) noexcept {
    Lock lock(GlobalState().mutex);
    auto record = FindMenuLocked(menu);
    if (!record) return static_cast<UINT>(-1);
    int index = FindItem(*record, item, flags);
    // Zero is the state of a plain enabled item, so failure needs a value of its own.
    if (index < 0) return static_cast<UINT>(-1);
    return record->items[static_cast<std::size_t>(index)].state;
}
