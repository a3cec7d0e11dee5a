/*
 * Gives the window and drawing declarations a common vocabulary: distinct pointer types, so that
 * one kind of handle cannot be passed for another by accident, and plain integer records for
 * geometry.
 */
#pragma once
// Handle types and the geometry records shared by the window manager and GDI.
#include <minwindef.h>
#include <winerror.h>

using HWND = struct HWND__*;
using HMENU = struct HMENU__*;
using HICON = struct HICON__*;
using HCURSOR = HICON;
using HBRUSH = struct HBRUSH__*;
using HDC = struct HDC__*;
using HMONITOR = struct HMONITOR__*;
using HGDIOBJ = void*;
using ATOM = WORD;
using DPI_AWARENESS_CONTEXT = struct DPI_AWARENESS_CONTEXT__*;

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT*;

struct SIZE {
    LONG cx;
    LONG cy;
};

struct RECT {
    LONG left;
    LONG top;
    // right and bottom lie just outside the area, so the width is right - left: 10 to 30 is 20
    // wide.
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

inline bool operator==(const RECT& a, const RECT& b) noexcept {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator==(const POINT& a, const POINT& b) noexcept { return a.x == b.x && a.y == b.y; }
