// DPI: per window and for the system, the metrics that follow it, and DPI changes.
#include <algorithm>

#include <errhandlingapi.h>
#include <winbase.h>

#include "windowing/WindowSystem.h"

using namespace platform::windowing;
using namespace platform::windowing::detail;

namespace platform::windowing::detail {

// Answers DPI and metric questions and moves windows from one DPI to another. MetricForDpi scales
// sizes given for 96 DPI; GetSystemMetricsForDpi adds the values that depend on monitors and falls
// back on it for the rest. A DPI change enters through SetWindowDpiInternal, which updates a whole
// window tree under the mutex and then sends WM_DPICHANGED to its root. Functions that read the
// monitor list call EnsureMonitorsLocked first, because they take its front entry as the primary
// monitor.
int MetricForDpi(int index, UINT dpi) {
    // MulDiv rounds to the nearest integer: 23 at 120 DPI is 28.75 and gives 29.
    auto scale = [dpi](int value) { return MulDiv(value, static_cast<int>(dpi), 96); };
    switch (index) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return scale(17);
    case SM_CYCAPTION:
    case SM_CYSMCAPTION: return scale(23);
    case SM_CXBORDER:
    // Stays one pixel at every DPI.
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return scale(3);
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return scale(32);
    case SM_CYMENU: return scale(20);
    case SM_CXMIN:
    case SM_CXMINTRACK: return scale(136);
    case SM_CYMIN:
    case SM_CYMINTRACK: return scale(39);
    case SM_CXSIZE: return scale(36);
    case SM_CYSIZE: return scale(22);
    case SM_CXFRAME:
    case SM_CYFRAME: return scale(4);
    case SM_CXEDGE:
    case SM_CYEDGE: return scale(2);
    case SM_CXSMICON:
    case SM_CYSMICON: return scale(16);
    case SM_CXPADDEDBORDER: return scale(4);
    default: return 0;
    }
}

MINMAXINFO DefaultMinMaxInfo(UINT dpi) {
    MINMAXINFO limits{};
    int frameX = MetricForDpi(SM_CXFRAME, dpi) + MetricForDpi(SM_CXPADDEDBORDER, dpi);
    int frameY = MetricForDpi(SM_CYFRAME, dpi) + MetricForDpi(SM_CXPADDEDBORDER, dpi);
    limits.ptMaxSize = {GetSystemMetricsForDpi(SM_CXMAXIMIZED, dpi), GetSystemMetricsForDpi(SM_CYMAXIMIZED, dpi)};
    // The negative position and the enlarged maximum size put the sizing border outside the work
    // area. At 96 DPI the border is 4 + 4 = 8, so a work area 1920 wide gives position -8 and
    // width 1936.
    limits.ptMaxPosition = {-frameX, -frameY};
    limits.ptMinTrackSize = {MetricForDpi(SM_CXMINTRACK, dpi), MetricForDpi(SM_CYMINTRACK, dpi)};
    limits.ptMaxTrackSize = {GetSystemMetricsForDpi(SM_CXMAXTRACK, dpi), GetSystemMetricsForDpi(SM_CYMAXTRACK, dpi)};
    return limits;
}

void SetWindowDpiInternal(HWND handle, UINT dpi) {
    auto& state = GlobalState();
    RECT suggested;
    {
        Lock lock(state.mutex);
        // The DPI belongs to the whole tree, so a child's handle is replaced by that of its root.
        HWND rootHandle = RootLocked(handle);
        auto root = FindWindowLocked(rootHandle);
        if (!root || root->dpi == dpi || dpi == 0) return;
        // Kept for the scaling below, since the loop overwrites the root's DPI.
        UINT old = root->dpi;
        handle = rootHandle;
        std::vector<HWND> pending{rootHandle};
        while (!pending.empty()) {
            auto window = FindWindowLocked(pending.back());
            pending.pop_back();
            if (!window) continue;
            window->dpi = dpi;
            // The frame depends on the DPI and has to change along with it, or client sizes would
            // be computed from the old thickness.
            window->frame = FrameThickness(window->style, window->exStyle, dpi);
            pending.insert(pending.end(), window->children.begin(), window->children.end());
        }
        // A minimized or maximized window's current rectangle is not the one it returns to, so its
        // normal one is scaled.
        RECT rect = (root->style & (WS_MINIMIZE | WS_MAXIMIZE)) ? root->normal : root->rect;
        // The top left corner stays and the size scales: 800 wide going from 96 to 144 DPI becomes
        // 1200.
        suggested = {rect.left, rect.top, rect.left + MulDiv(Width(rect), static_cast<int>(dpi), static_cast<int>(old)),
                     rect.top + MulDiv(Height(rect), static_cast<int>(dpi), static_cast<int>(old))};
    }
    // Only the root gets the message. The rectangle is a local, so a handler may use it only
    // during the call; DefWindowProcW applies it with SetWindowPos.
    CallWindowProcedure(handle, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

}  // namespace platform::windowing::detail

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
    // Grows into the box around all monitors: one from 0 to 1920 and one from -1280 to 0 give a
    // width of 3200.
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
    case SM_CXSCREEN: return Width(primary.bounds);
    case SM_CYSCREEN: return Height(primary.bounds);
    case SM_CXFULLSCREEN: return Width(primary.workArea);
    case SM_CYFULLSCREEN: return Height(primary.workArea) - MetricForDpi(SM_CYCAPTION, dpi);
    // Includes the border on both sides, matching the negative position in DefaultMinMaxInfo.
    case SM_CXMAXIMIZED: return Width(primary.workArea) + 2 * frameX;
    case SM_CYMAXIMIZED: return Height(primary.workArea) + 2 * frameY;
    case SM_CXMAXTRACK: return Width(virtualScreen) + 2 * frameX;
    case SM_CYMAXTRACK: return Height(virtualScreen) + 2 * frameY;
    case SM_CMONITORS: return static_cast<int>(state.monitors.size());
    default: return MetricForDpi(index, dpi);
    }
}

int GetSystemMetrics(int index) noexcept { return GetSystemMetricsForDpi(index, GetDpiForSystem()); }

// Accepts any context and stores nothing; the DPI used is the one in each window's record.
BOOL SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT) noexcept { return TRUE; }

DPI_AWARENESS_CONTEXT SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT) noexcept {
    return DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2;
}

// ---- Test interface: DPI ----

namespace platform::windowing {

bool ChangeWindowDpi(HWND window, UINT dpi) {
    if (dpi == 0 || !IsWindow(window)) return false;
    // The change runs on the window's own thread, where its procedure is called. Both values are
    // captured by copy, so the task does not depend on this stack frame.
    RunOnWindowThread(window, [window, dpi] { SetWindowDpiInternal(window, dpi); });
    return true;
}

}  // namespace platform::windowing
