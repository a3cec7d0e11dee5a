// Monitors: their list, which one a rectangle or window is on, their areas and modes.
#include <algorithm>
#include <cstring>

#include <errhandlingapi.h>

#include "windowing/WindowSystem.h"

using namespace platform::windowing;
using namespace platform::windowing::detail;

namespace platform::windowing::detail {

namespace {

// Guarded by the window system's mutex. Each SetMonitors raises it, which moves the handle range
// by 64: the first monitor is 0x70000 at generation 0 and 0x70040 at generation 1.
int generation = 0;

// The work area leaves out the bottom 48 rows of the screen. The device name stays empty here, so
// whoever uses this has to fill it in.
MonitorSettings DefaultMonitor() {
    MonitorSettings monitor;
    monitor.bounds = {0, 0, 1920, 1080};
    monitor.workArea = {0, 0, 1920, 1032};
    monitor.dpi = 96;
    return monitor;
}

// Shared area of two rectangles, 0 when they are apart or only touch at an edge. {0, 0, 100, 100}
// and {60, 50, 200, 200} share 40 by 50, so 2000.
LONG Overlap(const RECT& a, const RECT& b) {
    LONG width = std::min(a.right, b.right) - std::max(a.left, b.left);
    LONG height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    if (width <= 0 || height <= 0) return 0;
    return width * height;
}

// Horizontal gap plus vertical gap, not the straight-line distance; an axis on which the
// rectangles meet adds 0. {2000, 1100, 2100, 1200} against {0, 0, 1920, 1080} gives 80 + 20 = 100.
LONG Distance(const RECT& a, const RECT& b) {
    LONG dx = std::max<LONG>({0, b.left - a.right, a.left - b.right});
    LONG dy = std::max<LONG>({0, b.top - a.bottom, a.top - b.bottom});
    return dx + dy;
}

}  // namespace

// The window's rectangle for the monitor question: a minimized window still belongs where it
// will be restored.
RECT PlaceRectLocked(const Window& window) {
    if (window.style & WS_MINIMIZE) return window.normal;
    return ScreenRectLocked(window);
}

// Creates the default monitor on first use, so after this call the list has a front(), which the
// rest of the code treats as the primary monitor. The caller holds the mutex.
void EnsureMonitorsLocked() {
    auto& state = GlobalState();
    if (!state.monitors.empty()) return;
    Monitor monitor;
    monitor.settings = DefaultMonitor();
    monitor.settings.deviceName = L"\\\\.\\DISPLAY1";
    monitor.handle = reinterpret_cast<HMONITOR>(static_cast<UINT_PTR>(0x70000 + generation * 64));
    state.monitors.push_back(monitor);
}

// Tries the largest overlap first, then the monitor containing the top left corner, and only then
// the flags. The result points into state.monitors, so it must be used before the mutex is
// released. With MONITOR_DEFAULTTOPRIMARY or MONITOR_DEFAULTTONEAREST it is not null, because the
// list has been filled.
const Monitor* MonitorForRectLocked(const RECT& rect, DWORD flags) {
    auto& state = GlobalState();
    EnsureMonitorsLocked();
    const Monitor* best = nullptr;
    LONG bestOverlap = 0;
    for (const auto& monitor : state.monitors) {
        LONG overlap = Overlap(rect, monitor.settings.bounds);
        // Strictly greater: a monitor without overlap is not picked, and of two equal overlaps the
        // earlier monitor wins.
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = &monitor;
        }
    }
    if (best) return best;
    // An empty rectangle inside a monitor still belongs to it.
    for (const auto& monitor : state.monitors) {
        const RECT& b = monitor.settings.bounds;
        // Right and bottom edges are outside, so with monitors side by side a point at x = 1920
        // belongs to the one that starts there, not to the one that ends there.
        if (rect.left >= b.left && rect.left < b.right && rect.top >= b.top && rect.top < b.bottom) return &monitor;
    }
    if (flags == MONITOR_DEFAULTTOPRIMARY) return &state.monitors.front();
    if (flags == MONITOR_DEFAULTTONEAREST) {
        // The search starts from the primary monitor and needs a strictly smaller distance to
        // leave it, so a tie stays with the primary.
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

}  // namespace platform::windowing::detail

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) noexcept {
    if (!rect) return nullptr;
    Lock lock(GlobalState().mutex);
    const Monitor* monitor = MonitorForRectLocked(*rect, flags);
    return monitor ? monitor->handle : nullptr;
}

// The point becomes an empty rectangle, which overlaps nothing and is therefore settled by the
// corner test or the flags. The lock is left to MonitorFromRect.
HMONITOR MonitorFromPoint(POINT point, DWORD flags) noexcept {
    RECT rect{point.x, point.y, point.x, point.y};
    return MonitorFromRect(&rect, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) noexcept {
    Lock lock(GlobalState().mutex);
    auto found = FindWindowLocked(window);
    if (!found) {
        // Without a window there is no rectangle to measure from, so every flag other than
        // MONITOR_DEFAULTTONULL leads to the primary monitor.
        if (flags == MONITOR_DEFAULTTONULL) return nullptr;
        EnsureMonitorsLocked();
        return GlobalState().monitors.front().handle;
    }
    const Monitor* monitor = MonitorForRectLocked(PlaceRectLocked(*found), flags);
    return monitor ? monitor->handle : nullptr;
}

BOOL GetMonitorInfoW(HMONITOR handle, LPMONITORINFO info) noexcept {
    // cbSize must be set by the caller: it decides whether the structure has room for the device
    // name, and other sizes are refused before anything is written.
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
    // Being primary is a matter of position in the list, so comparing addresses is enough.
    info->dwFlags = monitor == &state.monitors.front() ? MONITORINFOF_PRIMARY : 0;
    if (info->cbSize == sizeof(MONITORINFOEXW)) {
        auto* extended = static_cast<MONITORINFOEXW*>(info);
        const std::wstring& name = monitor->settings.deviceName;
        // One element is kept free for the terminator, since the copy below takes only the
        // characters. Longer names are cut.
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
        // Both names are folded before they are compared. The loop runs to the end, so among equal
        // names the last monitor is taken.
        for (auto& candidate : state.monitors)
            if (FoldClassName(candidate.settings.deviceName) == FoldClassName(deviceName)) monitor = &candidate;
    }
    // One mode per monitor: its current one.
    if (!monitor || (modeNumber != ENUM_CURRENT_SETTINGS && modeNumber != ENUM_REGISTRY_SETTINGS && modeNumber != 0)) {
        // Mode 1 and above fail here, which ends a caller's loop that counts modes up from 0.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::size_t count = std::min<std::size_t>(monitor->settings.deviceName.size(), CCHDEVICENAME - 1);
    std::memcpy(mode->dmDeviceName, monitor->settings.deviceName.data(), count * sizeof(wchar_t));
    mode->dmDeviceName[count] = 0;
    mode->dmSize = sizeof(DEVMODEW);
    // Tells the caller which mode values are valid; members not assigned here keep what the caller
    // had in them.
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

// ---- Test interface: monitors ----

namespace platform::windowing {

// Replaces the whole list, with the first entry as primary, and then assigns the top-level windows
// to the new monitors. DPI changes are gathered under the lock and carried out after it.
void SetMonitors(std::vector<MonitorSettings> monitors) {
    auto& state = GlobalState();
    std::vector<std::pair<HWND, UINT>> changed;
    {
        Lock lock(state.mutex);
        // Must come before the handles are built below, as they are computed from it.
        ++generation;
        state.monitors.clear();
        if (monitors.empty()) monitors.push_back(DefaultMonitor());
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            Monitor monitor;
            monitor.settings = std::move(monitors[i]);
            // Unnamed monitors are numbered by position from 1, so the entry at index 1 becomes
            // DISPLAY2.
            if (monitor.settings.deviceName.empty())
                monitor.settings.deviceName = L"\\\\.\\DISPLAY" + std::to_wstring(i + 1);
            if (monitor.settings.dpi == 0) monitor.settings.dpi = 96;
            // Generation 2, index 1 gives 0x70000 + 128 + 4 = 0x70084.
            monitor.handle = reinterpret_cast<HMONITOR>(
                static_cast<UINT_PTR>(0x70000 + generation * 64 + static_cast<int>(i) * 4));
            state.monitors.push_back(std::move(monitor));
        }
        for (auto& [value, window] : state.windows) {
            if (window->style & WS_CHILD) continue;
            // Not null: the list has at least one entry by now and the nearest monitor is asked
            // for.
            const Monitor* monitor = MonitorForRectLocked(PlaceRectLocked(*window), MONITOR_DEFAULTTONEAREST);
            window->monitor = monitor->handle;
            if (monitor->settings.dpi != window->dpi) changed.emplace_back(window->handle, monitor->settings.dpi);
        }
    }
    // The lock's scope has ended, so this works from copied handles and DPI values instead of
    // pointers into the window table.
    for (auto [window, dpi] : changed) ChangeWindowDpi(window, dpi);
}

// Returns copies, so changing them has no effect until they are passed to SetMonitors. The result
// holds at least the default monitor.
std::vector<MonitorSettings> GetMonitors() {
    auto& state = GlobalState();
    Lock lock(state.mutex);
    EnsureMonitorsLocked();
    std::vector<MonitorSettings> result;
    for (auto& monitor : state.monitors) result.push_back(monitor.settings);
    return result;
}

}  // namespace platform::windowing
