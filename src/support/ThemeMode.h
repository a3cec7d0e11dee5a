#pragma once
#include <minwindef.h>

// Asks the system theme library to use `mode` for the process (1 at start, 0 at the end).
// The library's result, or 0 where the system has no such setting (before build 18362, or
// without the export).
int SetProcessThemeMode(int mode);

// The window background of the current system's theme, as 0x00BBGGRR.
COLORREF GetThemeBackgroundColor(bool dark);
// The same for a system with (build 22000 on) or without the newer backdrop colours.
COLORREF ThemeBackgroundColorFor(bool dark, bool build22000OrLater);
