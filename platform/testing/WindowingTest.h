#pragma once
// What tests see of and do to the window system beyond the Win32 calls and the desktop's own
// surface (windowing/DesktopLayout.h).
#include <optional>
#include <string>
#include <vector>

#include <dwmapi.h>
#include <uxtheme.h>

#include "../windowing/DesktopLayout.h"
#include "../windowing/PaintRecord.h"

namespace platform::windowing {

// ---- Windows ----
std::optional<WindowDescription> DescribeWindow(HWND window);
// The windows whose class is `className` and (when given) whose text is `text`.
std::vector<HWND> FindWindows(const std::wstring& className, const std::optional<std::wstring>& text = {});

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
// The last FillRect made on one of the window's device contexts (background erasing included).
std::optional<Fill> GetLastFill(HWND window);
// True while the window has an area waiting for WM_PAINT.
bool NeedsPaint(HWND window);

}  // namespace platform::windowing
