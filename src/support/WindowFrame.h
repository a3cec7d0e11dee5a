#pragma once
// The light or dark look of a window's frame, and the caption options of page windows.
#include <windef.h>

// The dark-mode switch of builds before 19041 (20H1): the same switch under an earlier number,
// which no SDK names.
inline constexpr DWORD DarkModeAttributeBefore20H1 = 19;

// Switches the frame to dark or light; leaves the caption colour to a system backdrop when one
// is in use. Returns the frame service's result.
HRESULT ApplyWindowDarkMode(HWND window, bool dark);

// Hides the caption text and the icon of the window's frame.
HRESULT HideCaptionTextAndIcon(HWND window);
