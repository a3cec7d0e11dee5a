// Rectangles, frames, moving and sizing, showing, placement, DPI and monitors.
#include <algorithm>
#include <cstring>
#include <cwctype>

#include <errhandlingapi.h>
#include <processthreadsapi.h>
#include <winbase.h>

#include "windowing/WindowSystem.h"

using namespace platform::windowing;
using namespace platform::windowing::detail;

namespace platform::windowing::detail {

namespace {

int generation = 0;

MonitorSettings DefaultMonitor() {
    MonitorSettings monitor;
    monitor.bounds = {0, 0, 1920, 1080};
    monitor.workArea = {0, 0, 1920, 1032};
    monitor.dpi = 96;
    return monitor;
}

LONG Overlap(const RECT& a, const RECT& b) {
    LONG width = std::min(a.right, b.right) - std::max(a.left, b.left);
    LONG height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    if (width <= 0 || height <= 0) return 0;
    return width * height;
}

LONG Distance(const RECT& a, const RECT& b) {
    LONG dx = std::max<LONG>({0, b.left - a.right, a.left - b.right});
    LONG dy = std::max<LONG>({0, b.top - a.bottom, a.top - b.bottom});
    return dx + dy;
}

// The window's rectangle for the monitor question: a minimized window still belongs where it
// will be restored.
RECT PlaceRectLocked(const Window& window) {
    if (window.style & WS_MINIMIZE) return window.normal;
    return ScreenRectLocked(window);
}

LONG Width(const RECT& rect) { return rect.right - rect.left; }
LONG Height(const RECT& rect) { return rect.bottom - rect.top; }

SIZE ClientSizeLocked(const Window& window) {
    if (window.style & WS_MINIMIZE) return {0, 0};
    return {std::max<LONG>(0, Width(window.rect) - window.frame.left - window.frame.right),
            std::max<LONG>(0, Height(window.rect) - window.frame.top - window.frame.bottom)};
}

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
    LONG bottom = window.frame.bottom;
    return {work.left - side, work.top - bottom, work.right + side, work.bottom + bottom};
}

bool WindowThread(HWND window, DWORD* threadId) {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found) return false;
    *threadId = found->threadId;
    return true;
}

}  // namespace

void EnsureMonitorsLocked() {
    auto& state = GlobalState();
    if (!state.monitors.empty()) return;
    Monitor monitor;
    monitor.settings = DefaultMonitor();
    monitor.settings.deviceName = L"\\\\.\\DISPLAY1";
    monitor.handle = reinterpret_cast<HMONITOR>(static_cast<UINT_PTR>(0x70000 + generation * 64));
    state.monitors.push_back(monitor);
}

const Monitor* MonitorForRectLocked(const RECT& rect, DWORD flags) {
    auto& state = GlobalState();
    EnsureMonitorsLocked();
    const Monitor* best = nullptr;
    LONG bestOverlap = 0;
    for (const auto& monitor : state.monitors) {
        LONG overlap = Overlap(rect, monitor.settings.bounds);
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = &monitor;
        }
    }
    if (best) return best;
    // An empty rectangle inside a monitor still belongs to it.
    for (const auto& monitor : state.monitors) {
        const RECT& b = monitor.settings.bounds;
        if (rect.left >= b.left && rect.left < b.right && rect.top >= b.top && rect.top < b.bottom) return &monitor;
    }
    if (flags == MONITOR_DEFAULTTOPRIMARY) return &state.monitors.front();
    if (flags == MONITOR_DEFAULTTONEAREST) {
        const Monitor* nearest = &state.monitors.front();
        LONG nearestDistance = Distance(rect, nearest->settings.bounds);
        for (const auto& monitor : state.monitors) {
            LONG distance = Distance(rect, monitor.settings.bounds);
            if (distance < nearestDistance) {
                nearestDistance = distance;
                nearest = &monitor;
            }
        }
        return nearest;
    }
    return nullptr;
}

const Monitor* MonitorByHandleLocked(HMONITOR handle) {
    auto& state = GlobalState();
    EnsureMonitorsLocked();
    for (const auto& monitor : state.monitors)
        if (monitor.handle == handle) return &monitor;
    return nullptr;
}

int MetricForDpi(int index, UINT dpi) {
    auto scale = [dpi](int value) { return MulDiv(value, static_cast<int>(dpi), 96); };
    switch (index) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return scale(17);
    case SM_CYCAPTION:
    case SM_CYSMCAPTION:
        return scale(23);
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return scale(3);
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return scale(32);
    case SM_CYMENU:
        return scale(20);
    case SM_CXMIN:
    case SM_CXMINTRACK:
        return scale(136);
    case SM_CYMIN:
    case SM_CYMINTRACK:
        return scale(39);
    case SM_CXSIZE:
        return scale(36);
    case SM_CYSIZE:
        return scale(22);
    case SM_CXFRAME:
    case SM_CYFRAME:
        return scale(4);
    case SM_CXEDGE:
    case SM_CYEDGE:
        return scale(2);
    case SM_CXSMICON:
    case SM_CYSMICON:
        return scale(16);
    case SM_CXPADDEDBORDER:
        return scale(4);
    default:
        return 0;
    }
}

MINMAXINFO DefaultMinMaxInfo(UINT dpi) {
    MINMAXINFO limits{};
    int frameX = MetricForDpi(SM_CXFRAME, dpi) + MetricForDpi(SM_CXPADDEDBORDER, dpi);
    int frameY = MetricForDpi(SM_CYFRAME, dpi) + MetricForDpi(SM_CXPADDEDBORDER, dpi);
    limits.ptMaxSize = {GetSystemMetricsForDpi(SM_CXMAXIMIZED, dpi), GetSystemMetricsForDpi(SM_CYMAXIMIZED, dpi)};
    limits.ptMaxPosition = {-frameX, -frameY};
    limits.ptMinTrackSize = {MetricForDpi(SM_CXMINTRACK, dpi), MetricForDpi(SM_CYMINTRACK, dpi)};
    limits.ptMaxTrackSize = {GetSystemMetricsForDpi(SM_CXMAXTRACK, dpi), GetSystemMetricsForDpi(SM_CYMAXTRACK, dpi)};
    return limits;
}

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
        add(MetricForDpi(SM_CXDLGFRAME, dpi), MetricForDpi(SM_CYDLGFRAME, dpi));
    } else if (style & WS_BORDER) {
        add(1, 1);
    }
    if (exStyle & WS_EX_CLIENTEDGE) add(MetricForDpi(SM_CXEDGE, dpi), MetricForDpi(SM_CYEDGE, dpi));
    if (exStyle & WS_EX_STATICEDGE) add(1, 1);
    return frame;
}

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
        if (!window) return FALSE;
        RECT oldRect = window->rect;
        SIZE oldClient = ClientSizeLocked(*window);
        POINT oldOrigin = ClientOriginInParentLocked(*window);
        window->rect = {position.x, position.y, position.x + std::max(0, position.cx),
                        position.y + std::max(0, position.cy)};
        // The frame is measured again when asked, and whenever the size changes (a style
        // change alone does not move it).
        bool resized = Width(oldRect) != Width(window->rect) || Height(oldRect) != Height(window->rect);
        if ((flags & SWP_FRAMECHANGED) || resized) window->frame = FrameThickness(window->style, window->exStyle, window->dpi);
        if ((flags & SWP_SHOWWINDOW) && !(window->style & WS_VISIBLE)) {
            window->style |= WS_VISIBLE;
            shownNow = true;
        }
        if ((flags & SWP_HIDEWINDOW) && (window->style & WS_VISIBLE)) {
            window->style &= ~static_cast<DWORD>(WS_VISIBLE);
            hiddenNow = true;
        }
        if (!(window->style & (WS_MINIMIZE | WS_MAXIMIZE))) window->normal = window->rect;
        SIZE newClient = ClientSizeLocked(*window);
        POINT newOrigin = ClientOriginInParentLocked(*window);
        sized = Width(oldRect) != Width(window->rect) || Height(oldRect) != Height(window->rect) ||
                oldClient.cx != newClient.cx || oldClient.cy != newClient.cy;
        moved = oldRect.left != window->rect.left || oldRect.top != window->rect.top || oldOrigin.x != newOrigin.x ||
                oldOrigin.y != newOrigin.y;
        position.flags = flags;
        if (!sized) position.flags |= SWP_NOSIZE;
        if (!moved) position.flags |= SWP_NOMOVE;
        if (sized || shownNow || (flags & SWP_FRAMECHANGED)) InvalidateLocked(*window, true);
        after = DescribeLocked(*window);
        if (topLevel && !(window->style & WS_MINIMIZE)) {
            // Crossing onto a monitor of another scale changes the window's DPI.
            const Monitor* monitor = MonitorForRectLocked(window->rect, MONITOR_DEFAULTTONEAREST);
            if (monitor->handle != window->monitor) {
                window->monitor = monitor->handle;
                if (monitor->settings.dpi != window->dpi) newDpi = monitor->settings.dpi;
            }
        }
    }
    if (shownNow) CallWindowProcedure(handle, WM_SHOWWINDOW, TRUE, 0);
    if (hiddenNow) {
        CallWindowProcedure(handle, WM_SHOWWINDOW, FALSE, 0);
        ReleaseActivation(handle);
    }
    if (topLevel && !(flags & SWP_NOACTIVATE) && !hiddenNow) Activate(handle, GetCurrentThreadId(), WA_ACTIVE);
    if (sized || moved || (flags & SWP_FRAMECHANGED))
        TellPresenter([&](Presenter& p) { p.WindowMoved(handle, after.windowRect, after.clientRect); });
    if (shownNow || hiddenNow)
        TellPresenter([&](Presenter& p) { p.WindowShown(handle, after.visible, after.minimized, after.maximized); });
    CallWindowProcedure(handle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&position));
    if (newDpi) SetWindowDpiInternal(handle, newDpi);
    return TRUE;
}

void SetWindowDpiInternal(HWND handle, UINT dpi) {
    auto& state = GlobalState();
    RECT suggested;
    {
        Lock lock(state.mutex);
        HWND rootHandle = RootLocked(handle);
        auto root = FindWindowLocked(rootHandle);
        if (!root || root->dpi == dpi || dpi == 0) return;
        UINT old = root->dpi;
        handle = rootHandle;
        std::vector<HWND> pending{rootHandle};
        while (!pending.empty()) {
            auto window = FindWindowLocked(pending.back());
            pending.pop_back();
            if (!window) continue;
            window->dpi = dpi;
            window->frame = FrameThickness(window->style, window->exStyle, dpi);
            pending.insert(pending.end(), window->children.begin(), window->children.end());
        }
        RECT rect = (root->style & (WS_MINIMIZE | WS_MAXIMIZE)) ? root->normal : root->rect;
        suggested = {rect.left, rect.top, rect.left + MulDiv(Width(rect), static_cast<int>(dpi), static_cast<int>(old)),
                     rect.top + MulDiv(Height(rect), static_cast<int>(dpi), static_cast<int>(old))};
    }
    CallWindowProcedure(handle, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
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

BOOL InflateRect(LPRECT rect, int dx, int dy) noexcept {
    if (!rect) return FALSE;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL PtInRect(const RECT* rect, POINT point) noexcept {
    return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}

BOOL IsRectEmpty(const RECT* rect) noexcept { return !rect || rect->right <= rect->left || rect->bottom <= rect->top; }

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
    if (menu) rect->top -= MetricForDpi(SM_CYMENU, dpi);
    return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) noexcept {
    return AdjustWindowRectExForDpi(rect, style, menu, exStyle, GetDpiForSystem());
}

BOOL GetWindowRect(HWND window, LPRECT rect) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found || !rect) {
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
    SIZE size = ClientSizeLocked(*found);
    *rect = {0, 0, size.cx, size.cy};
    return TRUE;
}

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
    if (threadId == GetCurrentThreadId()) return SetWindowPosInternal(window, insertAfter, x, y, width, height, flags);
    BOOL result = FALSE;
    if (!RunOnWindowThreadAndWait(window, [&] { result = SetWindowPosInternal(window, insertAfter, x, y, width, height, flags); })) {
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

enum class Target { Keep, Normal, Minimized, Maximized };

BOOL ShowWindowInternal(HWND handle, int command) {
    auto& state = GlobalState();
    bool wasVisible, child, visibleAfter = true, activate = false, deactivate = false;
    Target target = Target::Keep;
    switch (command) {
    case SW_HIDE:
        visibleAfter = false;
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
        target = Target::Normal;
        activate = true;
        break;
    case SW_SHOWNOACTIVATE:
        target = Target::Normal;
        break;
    case SW_SHOW:
        activate = true;
        break;
    case SW_SHOWNA:
        break;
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
    case SW_SHOWMINNOACTIVE:
        target = Target::Minimized;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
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
        if (!child && target != Target::Keep) {
            DWORD wanted = target == Target::Minimized   ? static_cast<DWORD>(WS_MINIMIZE)
                           : target == Target::Maximized ? static_cast<DWORD>(WS_MAXIMIZE)
                                                         : 0u;
            if ((window->style & (WS_MINIMIZE | WS_MAXIMIZE)) != wanted) {
                stateChanges = true;
                if (!(window->style & (WS_MINIMIZE | WS_MAXIMIZE))) window->normal = window->rect;
                window->style = (window->style & ~static_cast<DWORD>(WS_MINIMIZE | WS_MAXIMIZE)) | wanted;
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
                limits.ptMaxPosition = {rect.left, rect.top};
                limits.ptMaxSize = {Width(rect), Height(rect)};
                limits.ptMinTrackSize = {MetricForDpi(SM_CXMINTRACK, window->dpi), MetricForDpi(SM_CYMINTRACK, window->dpi)};
                limits.ptMaxTrackSize = limits.ptMaxSize;
            }
        }
        CallWindowProcedure(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        rect = {limits.ptMaxPosition.x, limits.ptMaxPosition.y, limits.ptMaxPosition.x + limits.ptMaxSize.x,
                limits.ptMaxPosition.y + limits.ptMaxSize.y};
    }
    if (deactivate || (!visibleAfter && wasVisible)) ReleaseActivation(handle);
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (visibleAfter && !wasVisible) flags |= SWP_SHOWWINDOW;
    if (!visibleAfter && wasVisible) flags |= SWP_HIDEWINDOW;
    if (!stateChanges) flags |= SWP_NOMOVE | SWP_NOSIZE;
    if (stateChanges || (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)))
        SetWindowPosInternal(handle, nullptr, rect.left, rect.top, Width(rect), Height(rect), flags | SWP_NOSENDCHANGING);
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
    RunOnWindowThreadAndWait(window, [&] { result = ShowWindowInternal(window, command); });
    return result;
}

BOOL IsWindowVisible(HWND window) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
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

namespace {

// Placement rectangles are in workspace coordinates: relative to the monitor's work area.
POINT WorkspaceOffsetLocked(const RECT& rect) {
    const Monitor* monitor = MonitorForRectLocked(rect, MONITOR_DEFAULTTONEAREST);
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
    RECT normal = (found->style & (WS_MINIMIZE | WS_MAXIMIZE)) ? found->normal : found->rect;
    if (!(found->style & WS_CHILD)) {
        POINT offset = WorkspaceOffsetLocked(normal);
        OffsetRect(&normal, -offset.x, -offset.y);
    }
    placement->rcNormalPosition = normal;
    return TRUE;
}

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
        restored = !(found->style & (WS_MINIMIZE | WS_MAXIMIZE));
        found->normal = normal;
    }
    if (restored)
        SetWindowPos(window, nullptr, normal.left, normal.top, Width(normal), Height(normal), SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(window, static_cast<int>(placement->showCmd));
    return TRUE;
}

// ---- DPI, metrics, monitors ----

UINT GetDpiForWindow(HWND window) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return found->dpi;
}

UINT GetDpiForSystem() noexcept {
    Lock lock(GlobalState().mutex);
    EnsureMonitorsLocked();
    return GlobalState().monitors.front().settings.dpi;
}

int GetSystemMetricsForDpi(int index, UINT dpi) noexcept {
    auto& state = GlobalState();
    Lock lock(state.mutex);
    EnsureMonitorsLocked();
    const MonitorSettings& primary = state.monitors.front().settings;
    RECT virtualScreen = primary.bounds;
    for (auto& monitor : state.monitors) {
        virtualScreen.left = std::min(virtualScreen.left, monitor.settings.bounds.left);
        virtualScreen.top = std::min(virtualScreen.top, monitor.settings.bounds.top);
        virtualScreen.right = std::max(virtualScreen.right, monitor.settings.bounds.right);
        virtualScreen.bottom = std::max(virtualScreen.bottom, monitor.settings.bounds.bottom);
    }
    int frameX = MetricForDpi(SM_CXFRAME, dpi) + MetricForDpi(SM_CXPADDEDBORDER, dpi);
    int frameY = MetricForDpi(SM_CYFRAME, dpi) + MetricForDpi(SM_CXPADDEDBORDER, dpi);
    switch (index) {
    case SM_CXSCREEN:
        return Width(primary.bounds);
    case SM_CYSCREEN:
        return Height(primary.bounds);
    case SM_CXFULLSCREEN:
        return Width(primary.workArea);
    case SM_CYFULLSCREEN:
        return Height(primary.workArea) - MetricForDpi(SM_CYCAPTION, dpi);
    case SM_CXMAXIMIZED:
        return Width(primary.workArea) + 2 * frameX;
    case SM_CYMAXIMIZED:
        return Height(primary.workArea) + 2 * frameY;
    case SM_CXMAXTRACK:
        return Width(virtualScreen) + 2 * frameX;
    case SM_CYMAXTRACK:
        return Height(virtualScreen) + 2 * frameY;
    case SM_CMONITORS:
        return static_cast<int>(state.monitors.size());
    default:
        return MetricForDpi(index, dpi);
    }
}

int GetSystemMetrics(int index) noexcept { return GetSystemMetricsForDpi(index, GetDpiForSystem()); }

BOOL SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT) noexcept { return TRUE; }

DPI_AWARENESS_CONTEXT SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT) noexcept {
    return DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2;
}

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) noexcept {
    if (!rect) return nullptr;
    Lock lock(GlobalState().mutex);
    const Monitor* monitor = MonitorForRectLocked(*rect, flags);
    return monitor ? monitor->handle : nullptr;
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) noexcept {
    RECT rect{point.x, point.y, point.x, point.y};
    return MonitorFromRect(&rect, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found) {
        if (flags == MONITOR_DEFAULTTONULL) return nullptr;
        EnsureMonitorsLocked();
        return GlobalState().monitors.front().handle;
    }
    const Monitor* monitor = MonitorForRectLocked(PlaceRectLocked(*found), flags);
    return monitor ? monitor->handle : nullptr;
}

BOOL GetMonitorInfoW(HMONITOR handle, LPMONITORINFO info) noexcept {
    if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& state = GlobalState();
    Lock lock(state.mutex);
    const Monitor* monitor = MonitorByHandleLocked(handle);
    if (!monitor) {
        SetLastError(ERROR_INVALID_MONITOR_HANDLE);
        return FALSE;
    }
    info->rcMonitor = monitor->settings.bounds;
    info->rcWork = monitor->settings.workArea;
    info->dwFlags = monitor == &state.monitors.front() ? MONITORINFOF_PRIMARY : 0;
    if (info->cbSize == sizeof(MONITORINFOEXW)) {
        auto* extended = static_cast<MONITORINFOEXW*>(info);
        const std::wstring& name = monitor->settings.deviceName;
        std::size_t count = std::min<std::size_t>(name.size(), CCHDEVICENAME - 1);
        std::memcpy(extended->szDevice, name.data(), count * sizeof(wchar_t));
        extended->szDevice[count] = 0;
    }
    return TRUE;
}

BOOL EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeNumber, DEVMODEW* mode) noexcept {
    if (!mode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& state = GlobalState();
    Lock lock(state.mutex);
    EnsureMonitorsLocked();
    const Monitor* monitor = nullptr;
    if (!deviceName) {
        monitor = &state.monitors.front();
    } else {
        for (auto& candidate : state.monitors)
            if (FoldClassName(candidate.settings.deviceName) == FoldClassName(deviceName)) monitor = &candidate;
    }
    // One mode per monitor: its current one.
    if (!monitor || (modeNumber != ENUM_CURRENT_SETTINGS && modeNumber != ENUM_REGISTRY_SETTINGS && modeNumber != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::size_t count = std::min<std::size_t>(monitor->settings.deviceName.size(), CCHDEVICENAME - 1);
    std::memcpy(mode->dmDeviceName, monitor->settings.deviceName.data(), count * sizeof(wchar_t));
    mode->dmDeviceName[count] = 0;
    mode->dmSize = sizeof(DEVMODEW);
    mode->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    mode->dmBitsPerPel = 32;
    mode->dmPelsWidth = static_cast<DWORD>(Width(monitor->settings.bounds));
    mode->dmPelsHeight = static_cast<DWORD>(Height(monitor->settings.bounds));
    mode->dmDisplayFrequency = 60;
    return TRUE;
}

BOOL SystemParametersInfoW(UINT action, UINT, PVOID pvParam, UINT) noexcept {
    if (action != SPI_GETWORKAREA || !pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Lock lock(GlobalState().mutex);
    EnsureMonitorsLocked();
    *static_cast<RECT*>(pvParam) = GlobalState().monitors.front().settings.workArea;
    return TRUE;
}

// ---- Test interface: monitors and DPI ----

namespace platform::windowing {

void SetMonitors(std::vector<MonitorSettings> monitors) {
    auto& state = GlobalState();
    std::vector<std::pair<HWND, UINT>> changed;
    {
        Lock lock(state.mutex);
        ++generation;
        state.monitors.clear();
        if (monitors.empty()) monitors.push_back(DefaultMonitor());
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            Monitor monitor;
            monitor.settings = std::move(monitors[i]);
            if (monitor.settings.deviceName.empty())
                monitor.settings.deviceName = L"\\\\.\\DISPLAY" + std::to_wstring(i + 1);
            if (monitor.settings.dpi == 0) monitor.settings.dpi = 96;
            monitor.handle = reinterpret_cast<HMONITOR>(static_cast<UINT_PTR>(0x70000 + generation * 64 + static_cast<int>(i) * 4));
            state.monitors.push_back(std::move(monitor));
        }
        for (auto& [value, window] : state.windows) {
            if (window->style & WS_CHILD) continue;
            const Monitor* monitor = MonitorForRectLocked(PlaceRectLocked(*window), MONITOR_DEFAULTTONEAREST);
            window->monitor = monitor->handle;
            if (monitor->settings.dpi != window->dpi) changed.emplace_back(window->handle, monitor->settings.dpi);
        }
    }
    for (auto [window, dpi] : changed) ChangeWindowDpi(window, dpi);
}

std::vector<MonitorSettings> GetMonitors() {
    auto& state = GlobalState();
    Lock lock(state.mutex);
    EnsureMonitorsLocked();
    std::vector<MonitorSettings> result;
    for (auto& monitor : state.monitors) result.push_back(monitor.settings);
    return result;
}

bool ChangeWindowDpi(HWND window, UINT dpi) {
    if (dpi == 0 || !IsWindow(window)) return false;
    RunOnWindowThread(window, [window, dpi] { SetWindowDpiInternal(window, dpi); });
    return true;
}

}  // namespace platform::windowing
