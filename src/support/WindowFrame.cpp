/*
 * Sets the look of a window's frame through the desktop window manager and the theme library. The
 * dark switch comes first, and the caption is coloured only when no system backdrop is in use.
 */
#include "support/WindowFrame.h"

#include <dwmapi.h>
#include <uxtheme.h>

#include "support/ThemeMode.h"
#include "support/WindowsVersion.h"

HRESULT ApplyWindowDarkMode(HWND window, bool dark) {
    // Builds before 19041 know the switch under its earlier number.
    static const bool build19041OrLater = IsWindows10BuildOrLater(19041);
    const DWORD darkModeAttribute = build19041OrLater ? static_cast<DWORD>(DWMWA_USE_IMMERSIVE_DARK_MODE)
                                                      : DarkModeAttributeBefore20H1;
    BOOL value = dark ? TRUE : FALSE;
    HRESULT result = DwmSetWindowAttribute(window, darkModeAttribute, &value, sizeof(value));
    if (FAILED(result)) return result;

    DWORD backdrop = 0;
    // Where the system doesn't know this attribute the query fails, and the caption colour is set
    // below.
    if (SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_SYSTEMBACKDROP_TYPE, &backdrop, sizeof(backdrop))) &&
        backdrop > DWMSBT_NONE)
        return S_OK;  // the backdrop draws the caption

    COLORREF caption = GetThemeBackgroundColor(dark);
    // A failure here is returned although the dark switch has already taken effect.
    return DwmSetWindowAttribute(window, DWMWA_CAPTION_COLOR, &caption, sizeof(caption));
}

HRESULT HideCaptionTextAndIcon(HWND window) {
    // The first value gives the new bits, the second the mask of bits to change.
    WTA_OPTIONS options{WTNCA_NODRAWCAPTION | WTNCA_NODRAWICON, WTNCA_NODRAWCAPTION | WTNCA_NODRAWICON};
    return SetWindowThemeAttribute(window, WTA_NONCLIENT, &options, sizeof(options));
}
