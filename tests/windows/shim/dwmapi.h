#pragma once
// mingw-w64 10's dwmapi.h, with the frame attributes of Windows 11 that it does not know yet.
#include_next <dwmapi.h>

inline constexpr DWMWINDOWATTRIBUTE DWMWA_USE_IMMERSIVE_DARK_MODE = static_cast<DWMWINDOWATTRIBUTE>(20);
inline constexpr DWMWINDOWATTRIBUTE DWMWA_CAPTION_COLOR = static_cast<DWMWINDOWATTRIBUTE>(35);
inline constexpr DWMWINDOWATTRIBUTE DWMWA_SYSTEMBACKDROP_TYPE = static_cast<DWMWINDOWATTRIBUTE>(38);

#define DWMWA_COLOR_DEFAULT 0xFFFFFFFF

enum DWM_SYSTEMBACKDROP_TYPE {
    DWMSBT_AUTO = 0,
    DWMSBT_NONE = 1,
    DWMSBT_MAINWINDOW = 2,
    DWMSBT_TRANSIENTWINDOW = 3,
    DWMSBT_TABBEDWINDOW = 4,
};
