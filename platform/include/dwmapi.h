/*
 * Sets and reads window frame attributes through untyped calls: the attribute number decides how
 * the bytes behind value are interpreted, so the caller's type and size must match it.
 */
#pragma once
// Desktop window manager: frame attributes stored per window and the frame extension.
#include <windef.h>

enum DWMWINDOWATTRIBUTE : DWORD {
    DWMWA_NCRENDERING_ENABLED = 1,
    DWMWA_NCRENDERING_POLICY = 2,
    DWMWA_USE_IMMERSIVE_DARK_MODE = 20,
    DWMWA_WINDOW_CORNER_PREFERENCE = 33,
    DWMWA_BORDER_COLOR = 34,
    DWMWA_CAPTION_COLOR = 35,
    DWMWA_TEXT_COLOR = 36,
    DWMWA_SYSTEMBACKDROP_TYPE = 38,
};

#define DWMWA_COLOR_DEFAULT 0xFFFFFFFFu
#define DWMWA_COLOR_NONE 0xFFFFFFFEu

enum DWM_SYSTEMBACKDROP_TYPE : DWORD {
    DWMSBT_AUTO = 0,
    DWMSBT_NONE = 1,
    DWMSBT_MAINWINDOW = 2,
    DWMSBT_TRANSIENTWINDOW = 3,
    DWMSBT_TABBEDWINDOW = 4,
};

// The order is left, right, top, bottom, unlike RECT, so {0, 0, 1, 0} extends the top edge by one.
struct MARGINS {
    int cxLeftWidth;
    int cxRightWidth;
    int cyTopHeight;
    int cyBottomHeight;
};
using PMARGINS = MARGINS*;

HRESULT DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) noexcept;
HRESULT DwmGetWindowAttribute(HWND window, DWORD attribute, PVOID value, DWORD size) noexcept;
HRESULT DwmExtendFrameIntoClientArea(HWND window, const MARGINS* margins) noexcept;
