// Rectangles, frames, moving and sizing, showing.
#include <algorithm>

#include <errhandlingapi.h>
#include <processthreadsapi.h>
#include <winbase.h>

#include "windowing/WindowSystem.h"

using namespace platform::windowing;
using namespace platform::windowing::detail;

namespace platform::windowing::detail {

namespace {

// Measures window frames, converts coordinates, and carries out moves, size changes and changes of
// show state. SetWindowPos and ShowWindow pass the work to the thread that owns the window.
// ShowWindowInternal picks the new state and rectangle and hands them to SetWindowPosInternal,
// which updates the record under the GlobalState mutex and then, with the mutex released, sends
// messages and informs the presenter. A handler may destroy the window, so the record is looked up
// again after one has run. Helpers whose names end in Locked expect the caller to hold the mutex.
SIZE ClientSizeLocked(const Window& window) {
    if (window.style & WS_MINIMIZE) return {0, 0};
    // Never negative: a window 10 wide with borders of 8 on each side has a client width of 0, not
    // -6.
    return {std::max<LONG>(0, Width(window.rect) - window.frame.left - window.frame.right),
            std::max<LONG>(0, Height(window.rect) - window.frame.top - window.frame.bottom)};
}

// Gives parent client coordinates for a child and screen coordinates for a top-level window.
POINT ClientOriginInParentLocked(const Window& window) {
    POINT origin = ClientOriginLocked(window);
    if ((window.style & WS_CHILD) && window.parent)
        if (auto parent = FindWindowLocked(window.parent)) {
            POINT parentOrigin = ClientOriginLocked(*parent);
            origin.x -= parentOrigin.x;
            origin.y -= parentOrigin.y;
        }
    return origin;
}

// The rectangle of a maximized window: the work area, with the sizing border outside it.
RECT MaximizedRectLocked(const Window& window) {
    const Monitor* monitor = MonitorForRectLocked(PlaceRectLocked(window), MONITOR_DEFAULTTONEAREST);
    RECT work = monitor->settings.workArea;
    LONG side = window.frame.left;
    // The bottom border also serves for the top, because frame.top includes the caption. With a
    // border of 8, a work area of (0, 0, 1920, 1040) gives (-8, -8, 1928, 1048), and the caption
    // stays on screen.
    LONG bottom = window.frame.bottom;
    return {work.left - side, work.top - bottom, work.right + side, work.bottom + bottom};
}

// Copies the thread id out so that the caller can switch threads without holding the mutex. On
// false, the id is not written.
bool WindowThread(HWND window, DWORD* threadId) {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found) return false;
    *threadId = found->threadId;
    return true;
}

}  // namespace

// Adds up the caption, one kind of border and any extra edges. A captioned, sizable window at 96
// DPI gets 4 + 4 = 8 on each side, and 23 + 8 = 31 at the top.
RECT FrameThickness(DWORD style, DWORD exStyle, UINT dpi) {
    RECT frame{};
    auto add = [&](int x, int y) {
        frame.left += x;
        frame.right += x;
        frame.top += y;
        frame.bottom += y;
    };
    if ((style & WS_CAPTION) == WS_CAPTION)
        frame.top += MetricForDpi((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION, dpi);
    if (style & WS_THICKFRAME) {
        int padded = MetricForDpi(SM_CXPADDEDBORDER, dpi);
        add(MetricForDpi(SM_CXFRAME, dpi) + padded, MetricForDpi(SM_CYFRAME, dpi) + padded);
    } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        // WS_CAPTION contains WS_DLGFRAME, so a captioned window that cannot be sized gets this
        // border: 3 on each side at 96 DPI and 26 at the top.
        add(MetricForDpi(SM_CXDLGFRAME, dpi), MetricForDpi(SM_CYDLGFRAME, dpi));
    } else if (style & WS_BORDER) {
        add(1, 1);
    }
    if (exStyle & WS_EX_CLIENTEDGE) add(MetricForDpi(SM_CXEDGE, dpi), MetricForDpi(SM_CYEDGE, dpi));
    if (exStyle & WS_EX_STATICEDGE) add(1, 1);
    return frame;
}

// Must run on the window's own thread, since it calls the window procedure directly. It works in
// two locked steps with WM_WINDOWPOSCHANGING between them: the first fills in the proposal, the
// second applies it and notes what really changed. The messages follow from those notes.
BOOL SetWindowPosInternal(HWND handle, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    auto& state = GlobalState();
    WINDOWPOS position{handle, insertAfter, x, y, width, height, flags};
    bool topLevel;
    {
        Lock lock(state.mutex);
        auto window = FindWindowLocked(handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        topLevel = !(window->style & WS_CHILD);
        // Parts the caller does not change are filled with current values, so handlers see a
        // complete position and the second step can apply it without special cases.
        if (flags & SWP_NOMOVE) {
            position.x = window->rect.left;
            position.y = window->rect.top;
        }
        if (flags & SWP_NOSIZE) {
            position.cx = Width(window->rect);
            position.cy = Height(window->rect);
        }
    }
    if (!(flags & SWP_NOSENDCHANGING))
        CallWindowProcedure(handle, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position));

    bool shownNow = false, hiddenNow = false, moved = false, sized = false;
    WindowDescription after;
    UINT newDpi = 0;
    {
        Lock lock(state.mutex);
        auto window = FindWindowLocked(handle);
        // The handler may have destroyed the window in the meantime.
        if (!window) return FALSE;
        // The old values have to be read before the rectangle, frame or style changes, as they
        // decide below what counts as moved or sized.
        RECT oldRect = window->rect;
        SIZE oldClient = ClientSizeLocked(*window);
        POINT oldOrigin = ClientOriginInParentLocked(*window);
        // A negative width or height becomes 0, so right and bottom never lie before left and top.
        window->rect = {position.x, position.y, position.x + std::max(0, position.cx),
                        position.y + std::max(0, position.cy)};
        // The frame is measured again when asked, and whenever the size changes (a style
        // change alone does not move it).
        bool resized = Width(oldRect) != Width(window->rect) || Height(oldRect) != Height(window->rect);
        if ((flags & SWP_FRAMECHANGED) || resized)
            window->frame = FrameThickness(window->style, window->exStyle, window->dpi);
        // Only a real change of visibility counts; showing a visible window sends no
        // WM_SHOWWINDOW.
        if ((flags & SWP_SHOWWINDOW) && !(window->style & WS_VISIBLE)) {
            window->style |= WS_VISIBLE;
            shownNow = true;
        }
        if ((flags & SWP_HIDEWINDOW) && (window->style & WS_VISIBLE)) {
            window->style &= ~static_cast<DWORD>(WS_VISIBLE);
            hiddenNow = true;
        }
        // Remembers the rectangle to restore to. ShowWindowInternal sets the style bits before it
        // calls this function, so a minimized or maximized rectangle never ends up here.
        if (!(window->style & (WS_MINIMIZE | WS_MAXIMIZE))) window->normal = window->rect;
        SIZE newClient = ClientSizeLocked(*window);
        POINT newOrigin = ClientOriginInParentLocked(*window);
        // The client area is compared as well, because a new frame can change it while the outer
        // size stays the same.
        sized = Width(oldRect) != Width(window->rect) || Height(oldRect) != Height(window->rect) ||
                oldClient.cx != newClient.cx || oldClient.cy != newClient.cy;
        moved = oldRect.left != window->rect.left || oldRect.top != window->rect.top || oldOrigin.x != newOrigin.x ||
                oldOrigin.y != newOrigin.y;
        position.flags = flags;
        // Tells the handler what stayed the same. DefWindowProcW reads these flags and leaves out
        // WM_SIZE or WM_MOVE accordingly.
        if (!sized) position.flags |= SWP_NOSIZE;
        if (!moved) position.flags |= SWP_NOMOVE;
        if (sized || shownNow || (flags & SWP_FRAMECHANGED)) InvalidateLocked(*window, true);
        // A copy for the presenter calls below, which run without the mutex.
        after = DescribeLocked(*window);
        // A minimized window is parked off screen, and that place must not choose its monitor.
        if (topLevel && !(window->style & WS_MINIMIZE)) {
            // Crossing onto a monitor of another scale changes the window's DPI.
            const Monitor* monitor = MonitorForRectLocked(window->rect, MONITOR_DEFAULTTONEAREST);
            if (monitor->handle != window->monitor) {
                // Stored before the DPI change is sent. The default WM_DPICHANGED handling calls
                // SetWindowPos again, and while the window stays on this monitor that inner call
                // starts no further change.
                window->monitor = monitor->handle;
                if (monitor->settings.dpi != window->dpi) newDpi = monitor->settings.dpi;
            }
        }
    }
    if (shownNow) CallWindowProcedure(handle, WM_SHOWWINDOW, TRUE, 0);
    if (hiddenNow) {
        CallWindowProcedure(handle, WM_SHOWWINDOW, FALSE, 0);
        // A window that was just hidden gives up activation, and the condition below keeps it from
        // being activated again.
        ReleaseActivation(handle);
    }
    if (topLevel && !(flags & SWP_NOACTIVATE) && !hiddenNow) Activate(handle, GetCurrentThreadId(), WA_ACTIVE);
    if (sized || moved || (flags & SWP_FRAMECHANGED))
        TellPresenter([&](Presenter& p) { p.WindowMoved(handle, after.windowRect, after.clientRect); });
    if (shownNow || hiddenNow)
        TellPresenter([&](Presenter& p) { p.WindowShown(handle, after.visible, after.minimized, after.maximized); });
    // Sent even when nothing changed; the flags then say so.
    CallWindowProcedure(handle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&position));
    // Comes last, so the window has handled this position before it is asked to take a new size
    // for the new DPI.
    if (newDpi) SetWindowDpiInternal(handle, newDpi);
    return TRUE;
}

}  // namespace platform::windowing::detail

// ---- Rectangles ----

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) noexcept {
    if (!rect) return FALSE;
    *rect = {left, top, right, bottom};
    return TRUE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) noexcept {
    if (!rect) return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

// Negative amounts shrink the rectangle. Taking 6 from both sides of a width of 10 puts right
// before left, which IsRectEmpty counts as empty.
BOOL InflateRect(LPRECT rect, int dx, int dy) noexcept {
    if (!rect) return FALSE;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL PtInRect(const RECT* rect, POINT point) noexcept {
    // Left and top belong to the rectangle, right and bottom do not: from 0 to 10, the point 9 is
    // inside and 10 is outside. Rectangles that share an edge therefore never both contain a
    // point.
    return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}

BOOL IsRectEmpty(const RECT* rect) noexcept { return !rect || rect->right <= rect->left || rect->bottom <= rect->top; }

// Grows a client rectangle to the window rectangle around it. At 96 DPI, (0, 0, 400, 300) for a
// captioned, sizable window becomes (-8, -31, 408, 308).
BOOL AdjustWindowRectExForDpi(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle, UINT dpi) noexcept {
    if (!rect || dpi == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT frame = FrameThickness(style, exStyle, dpi);
    rect->left -= frame.left;
    rect->top -= frame.top;
    rect->right += frame.right;
    rect->bottom += frame.bottom;
    // Adds room for a single menu row.
    if (menu) rect->top -= MetricForDpi(SM_CYMENU, dpi);
    return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) noexcept {
    // Uses the primary monitor's DPI, which can differ from that of the window the rectangle is
    // meant for.
    return AdjustWindowRectExForDpi(rect, style, menu, exStyle, GetDpiForSystem());
}

BOOL GetWindowRect(HWND window, LPRECT rect) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found || !rect) {
        // A missing window is reported ahead of a null rectangle.
        SetLastError(found ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = ScreenRectLocked(*found);
    return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found || !rect) {
        SetLastError(found ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Client coordinates start at zero, so right and bottom are also the width and height.
    SIZE size = ClientSizeLocked(*found);
    *rect = {0, 0, size.cx, size.cy};
    return TRUE;
}

// On failure the point is unchanged and no last error is set here. ScreenToClient is the exact
// inverse.
BOOL ClientToScreen(HWND window, LPPOINT point) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found || !point) return FALSE;
    POINT origin = ClientOriginLocked(*found);
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found || !point) return FALSE;
    POINT origin = ClientOriginLocked(*found);
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

// ---- Moving, sizing, showing ----

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    DWORD threadId;
    if (!WindowThread(window, &threadId)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // On the owning thread the work is done at once, with no task to wait for.
    if (threadId == GetCurrentThreadId()) return SetWindowPosInternal(window, insertAfter, x, y, width, height, flags);
    BOOL result = FALSE;
    // Capturing by reference relies on this call waiting until the task has run; the result and
    // the arguments live on this stack.
    if (!RunOnWindowThreadAndWait(window, [&] {
            result = SetWindowPosInternal(window, insertAfter, x, y, width, height, flags);
        })) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return result;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(window, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

namespace {

// Keep means that the command changes visibility or activation only and leaves the window
// minimized, maximized or normal as it is.
enum class Target { Keep, Normal, Minimized, Maximized };

// Splits a command into separate decisions: which state to reach, whether to be visible, and
// whether to take or give up activation. It returns whether the window was visible before, not
// whether the command worked.
BOOL ShowWindowInternal(HWND handle, int command) {
    auto& state = GlobalState();
    bool wasVisible, child, visibleAfter = true, activate = false, deactivate = false;
    Target target = Target::Keep;
    switch (command) {
    case SW_HIDE: visibleAfter = false; break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
        target = Target::Normal;
        activate = true;
        break;
    case SW_SHOWNOACTIVATE: target = Target::Normal; break;
    case SW_SHOW: activate = true; break;
    case SW_SHOWNA: break;
    case SW_SHOWMAXIMIZED:
        target = Target::Maximized;
        activate = true;
        break;
    case SW_SHOWMINIMIZED:
        target = Target::Minimized;
        activate = true;
        break;
    case SW_MINIMIZE:
        target = Target::Minimized;
        deactivate = true;
        break;
    case SW_SHOWMINNOACTIVE: target = Target::Minimized; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    RECT rect{};
    bool stateChanges = false;
    {
        Lock lock(state.mutex);
        auto window = FindWindowLocked(handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = (window->style & WS_VISIBLE) != 0;
        child = (window->style & WS_CHILD) != 0;
        // A child can be shown or hidden here but does not change to minimized, maximized or
        // normal.
        if (!child && target != Target::Keep) {
            DWORD wanted = target == Target::Minimized   ? static_cast<DWORD>(WS_MINIMIZE)
                           : target == Target::Maximized ? static_cast<DWORD>(WS_MAXIMIZE)
                                                         : 0u;
            // Asking for the state the window already has changes no rectangle, so a second
            // SW_MAXIMIZE sends no new WM_GETMINMAXINFO.
            if ((window->style & (WS_MINIMIZE | WS_MAXIMIZE)) != wanted) {
                stateChanges = true;
                // Saved only when leaving the normal state. Going from minimized to maximized must
                // keep the older rectangle, or restoring would lead to the parking place.
                if (!(window->style & (WS_MINIMIZE | WS_MAXIMIZE))) window->normal = window->rect;
                window->style = (window->style & ~static_cast<DWORD>(WS_MINIMIZE | WS_MAXIMIZE)) | wanted;
                // Minimized windows are parked far off screen with a small scaled size: 160 by 28
                // at 96 DPI, 240 by 42 at 144.
                if (target == Target::Minimized)
                    rect = {-32000, -32000, -32000 + MulDiv(160, static_cast<int>(window->dpi), 96),
                            -32000 + MulDiv(28, static_cast<int>(window->dpi), 96)};
                else if (target == Target::Maximized)
                    rect = MaximizedRectLocked(*window);
                else
                    rect = window->normal;
            }
        }
    }
    if (target == Target::Maximized && stateChanges) {
        MINMAXINFO limits{};
        {
            Lock lock(state.mutex);
            if (auto window = FindWindowLocked(handle)) {
                // The proposal is the rectangle worked out above, in screen coordinates.
                limits.ptMaxPosition = {rect.left, rect.top};
                limits.ptMaxSize = {Width(rect), Height(rect)};
                limits.ptMinTrackSize = {MetricForDpi(SM_CXMINTRACK, window->dpi),
                                         MetricForDpi(SM_CYMINTRACK, window->dpi)};
                limits.ptMaxTrackSize = limits.ptMaxSize;
            }
        }
        CallWindowProcedure(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        // The handler has the last word on where the maximized window goes and how big it is.
        rect = {limits.ptMaxPosition.x, limits.ptMaxPosition.y, limits.ptMaxPosition.x + limits.ptMaxSize.x,
                limits.ptMaxPosition.y + limits.ptMaxSize.y};
    }
    // Activation is given up before the window moves away or disappears.
    if (deactivate || (!visibleAfter && wasVisible)) ReleaseActivation(handle);
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (visibleAfter && !wasVisible) flags |= SWP_SHOWWINDOW;
    if (!visibleAfter && wasVisible) flags |= SWP_HIDEWINDOW;
    // Without a state change the rectangle is still all zeros, so these flags must keep it from
    // being applied.
    if (!stateChanges) flags |= SWP_NOMOVE | SWP_NOSIZE;
    // Nothing is sent when neither state nor visibility changes, as with SW_SHOW on a visible
    // window.
    if (stateChanges || (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)))
        SetWindowPosInternal(handle, nullptr, rect.left, rect.top, Width(rect), Height(rect),
                             flags | SWP_NOSENDCHANGING);
    // SetWindowPosInternal reports WindowShown only when visibility changes, so minimizing or
    // restoring a visible window is reported here.
    if (stateChanges && !(flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW))) {
        WindowDescription after;
        {
            Lock lock(state.mutex);
            auto window = FindWindowLocked(handle);
            if (!window) return wasVisible;
            after = DescribeLocked(*window);
        }
        TellPresenter([&](Presenter& p) { p.WindowShown(handle, after.visible, after.minimized, after.maximized); });
    }
    // The position call above carries SWP_NOACTIVATE, so activation happens once, here, when the
    // window is already in place.
    if (activate && !child && visibleAfter) Activate(handle, GetCurrentThreadId(), WA_ACTIVE);
    return wasVisible ? TRUE : FALSE;
}

}  // namespace

BOOL ShowWindow(HWND window, int command) {
    DWORD threadId;
    if (!WindowThread(window, &threadId)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (threadId == GetCurrentThreadId()) return ShowWindowInternal(window, command);
    BOOL result = FALSE;
    // If the task cannot run, the result stays FALSE, the same as for a window that was hidden
    // before.
    RunOnWindowThreadAndWait(window, [&] { result = ShowWindowInternal(window, command); });
    return result;
}

BOOL IsWindowVisible(HWND window) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    // A child is visible only if every window up to its top-level one is. A parent that is no
    // longer found ends the walk with FALSE. A minimized window still counts as visible.
    while (found) {
        if (!(found->style & WS_VISIBLE)) return FALSE;
        if (!(found->style & WS_CHILD) || !found->parent) return TRUE;
        found = FindWindowLocked(found->parent);
    }
    return FALSE;
}

BOOL IsIconic(HWND window) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    return found && (found->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND window) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    return found && (found->style & WS_MAXIMIZE) ? TRUE : FALSE;
}
