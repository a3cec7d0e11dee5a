#pragma once
// What the presenter and the virtual user see of and do to the desktop beyond the Win32 calls:
// the monitors, the top-level windows, a monitor's scale changing under a window.
#include <string>
#include <vector>

#include <windef.h>

#include "ColorScheme.h"
#include "Presenter.h"
#include "UserInput.h"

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

// Moves the window to a monitor DPI of `dpi` as the system does when the monitor's scale
// changes: the window's DPI changes and it receives WM_DPICHANGED with the suggested rectangle
// (same top-left corner, size scaled by the ratio of the DPIs). Children follow their
// top-level window. Runs on the window's thread (queued when called from another thread).
bool ChangeWindowDpi(HWND window, UINT dpi);

}  // namespace platform::windowing
