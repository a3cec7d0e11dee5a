#pragma once
// What tests (and the virtual user) see of and do to the window system beyond the Win32 calls.
#include <optional>
#include <string>
#include <vector>

#include <dwmapi.h>
#include <uxtheme.h>

#include "ColorScheme.h"
#include "Presenter.h"

namespace platform::windowing {

// ---- Monitors ----
struct MonitorSettings {
    RECT bounds{};
    RECT workArea{};
    UINT dpi = 96;
    std::wstring deviceName;  // empty: "\\.\DISPLAY1", "\\.\DISPLAY2", ...
};

// Replaces the monitors; the first is the primary one. An empty list restores the default
// (one 1920x1080 monitor at 96 DPI, work area without the bottom 48 pixels). Windows keep their
// rectangles; a top-level window whose monitor now has another DPI gets WM_DPICHANGED.
void SetMonitors(std::vector<MonitorSettings> monitors);
std::vector<MonitorSettings> GetMonitors();

// ---- Windows ----
// The top-level windows (owned ones included) of one thread, or of the whole process when
// `threadId` is 0, in creation order.
std::vector<WindowDescription> ListTopLevelWindows(DWORD threadId = 0);
std::optional<WindowDescription> DescribeWindow(HWND window);
// The windows whose class is `className` and (when given) whose text is `text`.
std::vector<HWND> FindWindows(const std::wstring& className, const std::optional<std::wstring>& text = {});

// Moves the window to a monitor DPI of `dpi` as the system does when the monitor's scale
// changes: the window's DPI changes and it receives WM_DPICHANGED with the suggested rectangle
// (same top-left corner, size scaled by the ratio of the DPIs). Children follow their
// top-level window. Runs on the window's thread (queued when called from another thread).
bool ChangeWindowDpi(HWND window, UINT dpi);

// ---- Frame ----
// The frame attributes as the program left them (DwmGetWindowAttribute reads the same).
std::optional<MARGINS> GetFrameExtension(HWND window);
std::optional<WTA_OPTIONS> GetNonClientThemeOptions(HWND window);

// Makes the frame attributes behave as on an older system: an attribute that is not supported
// fails with E_INVALIDARG, for setting and reading. All are supported by default.
void SetDwmAttributeSupported(DWORD attribute, bool supported);
void ResetDwmAttributeSupport();

// Destroys every window of the calling thread (their procedures run as usual) and empties its
// queue: posted messages, timers, a pending quit. Keeps tests of one thread apart.
void ResetThreadWindows();

// ---- Painting ----
struct Fill {
    RECT rect{};
    COLORREF color = 0;
};
// The last FillRect made on one of the window's device contexts (background erasing included).
std::optional<Fill> GetLastFill(HWND window);
// True while the window has an area waiting for WM_PAINT.
bool NeedsPaint(HWND window);

}  // namespace platform::windowing
