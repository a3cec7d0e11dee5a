// Input from the person, queued to the windows' threads as the system queues real input.
#include "windowing/UserInput.h"

#include <optional>

#include "windowing/WindowSystem.h"

namespace platform::windowing {

using namespace detail;

namespace {

constexpr LPARAM AltBit = LPARAM{1} << 29;
constexpr LPARAM ReleaseBits = (LPARAM{1} << 30) | (LPARAM{1} << 31);

// The top-level window of `window` when it takes input now, else null.
HWND InputRoot(HWND window) {
    Lock lock(GlobalState().mutex);
    HWND root = RootLocked(window);
    return root && AcceptsInputLocked(root) ? root : nullptr;
}

}  // namespace

bool UserClose(HWND window) { return UserSystemCommand(window, SC_CLOSE); }

bool UserSystemCommand(HWND window, UINT command) {
    HWND root = InputRoot(window);
    return root && PostInput(root, WM_SYSCOMMAND, command, 0);
}

bool UserActivate(HWND window) {
    HWND root = InputRoot(window);
    if (!root) return false;
    RunOnWindowThread(root, [root] { SetForegroundWindow(root); });
    return true;
}

bool UserKeyPress(HWND window, UINT virtualKey, UINT modifiers) {
    HWND target;
    {
        auto& state = GlobalState();
        Lock lock(state.mutex);
        HWND root = RootLocked(window);
        auto record = FindWindowLocked(root);
        if (!record || !AcceptsInputLocked(root)) return false;
        target = root;
        if (auto queue = FindQueueLocked(record->threadId))
            if (queue->focus && (queue->focus == root || IsDescendantLocked(root, queue->focus))) target = queue->focus;
        if (!AcceptsInputLocked(target)) return false;
    }
    bool alt = (modifiers & AltKey) != 0;
    bool control = (modifiers & ControlKey) != 0;
    LPARAM context = alt ? AltBit : 0;
    // With Alt held (and no Ctrl) keys are system keys, as is F10 alone.
    bool system = (alt && !control) || virtualKey == VK_F10;
    UINT down = system ? WM_SYSKEYDOWN : WM_KEYDOWN;
    UINT up = system ? WM_SYSKEYUP : WM_KEYUP;
    bool ok = true;
    if (modifiers & ShiftKey) ok &= PostInput(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, VK_SHIFT, 1 | context);
    if (control) ok &= PostInput(target, WM_KEYDOWN, VK_CONTROL, 1 | context);
    if (alt) ok &= PostInput(target, WM_SYSKEYDOWN, VK_MENU, 1 | AltBit);
    ok &= PostInput(target, down, virtualKey, 1 | context);
    // The press may already have closed the window (Alt+F4); the keys are released anyway, and
    // whether the releases still find the window says nothing about the press.
    PostInput(target, up, virtualKey, 1 | context | ReleaseBits);
    if (alt) PostInput(target, WM_SYSKEYUP, VK_MENU, 1 | ReleaseBits);
    if (control) PostInput(target, WM_KEYUP, VK_CONTROL, 1 | ReleaseBits);
    if (modifiers & ShiftKey) PostInput(target, WM_KEYUP, VK_SHIFT, 1 | ReleaseBits);
    return ok;
}

bool UserClick(HWND window, POINT point) {
    {
        Lock lock(GlobalState().mutex);
        if (!AcceptsInputLocked(window)) return false;
    }
    LPARAM where = MAKELPARAM(point.x, point.y);
    return PostInput(window, WM_LBUTTONDOWN, MK_LBUTTON, where) && PostInput(window, WM_LBUTTONUP, 0, where);
}

bool UserMoveResize(HWND window, const RECT& windowRect, const RECT* from) {
    HWND root = InputRoot(window);
    if (!root) return false;
    RECT rect = windowRect;
    std::optional<RECT> expected;
    if (from) expected = *from;
    RunOnWindowThread(root, [root, rect, expected] {
        // A move seen on a screen that had not yet shown the program's newer one is not applied
        // over it: the newer place is on its way to the screen.
        RECT now{};
        if (expected && (!GetWindowRect(root, &now) || now.left != expected->left || now.top != expected->top ||
                         now.right != expected->right || now.bottom != expected->bottom))
            return;
        SetWindowPos(root, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    });
    return true;
}

}  // namespace platform::windowing
