#include "support/ThemeMode.h"

#include <libloaderapi.h>

#include "support/WindowsVersion.h"

namespace {

// uxtheme's export number 135 has no name; it takes and returns a mode.
using ThemeModeFunction = int(WINAPI*)(int);

ThemeModeFunction FindThemeModeFunction() {
    HMODULE uxtheme = LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!uxtheme) return nullptr;
    // The library stays loaded for the life of the process.
    return reinterpret_cast<ThemeModeFunction>(GetProcAddress(uxtheme, MAKEINTRESOURCEA(135)));
}

}  // namespace

int SetProcessThemeMode(int mode) {
    static const bool supported = IsWindows10BuildOrLater(18362);
    if (!supported) return 0;
    static const ThemeModeFunction setThemeMode = FindThemeModeFunction();
    return setThemeMode ? setThemeMode(mode) : 0;
}

COLORREF ThemeBackgroundColorFor(bool dark, bool build22000OrLater) {
    if (build22000OrLater) return dark ? 0x202020 : 0xF3F3F3;
    return dark ? 0x000000 : 0xFFFFFF;
}

COLORREF GetThemeBackgroundColor(bool dark) {
    static const bool build22000OrLater = IsWindows10BuildOrLater(22000);
    return ThemeBackgroundColorFor(dark, build22000OrLater);
}
