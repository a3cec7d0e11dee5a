// Window placement: the normal position in workspace coordinates and the show state.
#include <errhandlingapi.h>

#include "windowing/WindowSystem.h"

using namespace platform::windowing;
using namespace platform::windowing::detail;

namespace {

// Placement rectangles are in workspace coordinates: relative to the monitor's work area.
POINT WorkspaceOffsetLocked(const RECT& rect) {
    // Asking for the nearest monitor means the result is not null, even for a rectangle off every
    // screen.
    const Monitor* monitor = MonitorForRectLocked(rect, MONITOR_DEFAULTTONEAREST);
    // A bar of 48 rows at the top of the monitor gives {0, 48}; one at the bottom leaves the work
    // area's origin alone and gives {0, 0}.
    return {monitor->settings.workArea.left - monitor->settings.bounds.left,
            monitor->settings.workArea.top - monitor->settings.bounds.top};
}

}  // namespace

BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found || !placement) {
        SetLastError(found ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    placement->length = sizeof(WINDOWPLACEMENT);
    placement->flags = 0;
    placement->showCmd = (found->style & WS_MINIMIZE)   ? SW_SHOWMINIMIZED
                         : (found->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                                                        : SW_SHOWNORMAL;
    placement->ptMinPosition = {-1, -1};
    placement->ptMaxPosition = {-1, -1};
    // While minimized or maximized, rect is not the restored position, so the stored normal one is
    // reported.
    RECT normal = (found->style & (WS_MINIMIZE | WS_MAXIMIZE)) ? found->normal : found->rect;
    // Child windows are reported without conversion. For others the offset is subtracted: with {0,
    // 48}, a top of 148 becomes 100. SetWindowPlacement adds it back.
    if (!(found->style & WS_CHILD)) {
        POINT offset = WorkspaceOffsetLocked(normal);
        OffsetRect(&normal, -offset.x, -offset.y);
    }
    placement->rcNormalPosition = normal;
    return TRUE;
}

// Reads only rcNormalPosition and showCmd. The lock covers the lookup and the stored rectangle,
// and is released before the window is moved and shown.
BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement) {
    if (!placement) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT normal = placement->rcNormalPosition;
    bool restored;
    {
        Lock lock(GlobalState().mutex);
        auto found = FindWindowLocked(window);
        if (!found) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (!(found->style & WS_CHILD)) {
            POINT offset = WorkspaceOffsetLocked(normal);
            OffsetRect(&normal, offset.x, offset.y);
        }
        // Taken before ShowWindow can change the state. A minimized or maximized window is not
        // moved now; it only gets a new normal rectangle.
        restored = !(found->style & (WS_MINIMIZE | WS_MAXIMIZE));
        found->normal = normal;
    }
    if (restored)
        SetWindowPos(window, nullptr, normal.left, normal.top, Width(normal), Height(normal),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    // Comes after the move, so a restored window is already in its new place when its show state
    // changes.
    ShowWindow(window, static_cast<int>(placement->showCmd));
    return TRUE;
}
