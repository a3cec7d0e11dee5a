/*
 * Packs colours into single integers, hands out brushes made from them or kept by the system, and
 * lays out the record that describes a display mode.
 */
#pragma once
// The few GDI objects the windows use: solid brushes and the stock objects.
#include <windef.h>

// Red sits in the lowest byte: RGB(0x11, 0x22, 0x33) gives 0x00332211. Each part is cut to a byte,
// so 256 becomes 0.
#define RGB(r, g, b)                                                                               \
    (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(rgb) (LOBYTE(rgb))
#define GetGValue(rgb) (LOBYTE(static_cast<WORD>(rgb) >> 8))
#define GetBValue(rgb) (LOBYTE((rgb) >> 16))

// Stock objects
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH

HGDIOBJ GetStockObject(int object) noexcept;
HBRUSH CreateSolidBrush(COLORREF color) noexcept;
BOOL DeleteObject(HGDIOBJ object) noexcept;

// Display modes (EnumDisplaySettingsW). Only the fields the program reads.
#define CCHDEVICENAME 32
#define DM_BITSPERPEL 0x00040000L
#define DM_PELSWIDTH 0x00080000L
#define DM_PELSHEIGHT 0x00100000L
#define DM_DISPLAYFREQUENCY 0x00400000L

struct DEVMODEW {
    WCHAR dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    // The caller stores sizeof(DEVMODEW) here before a query.
    WORD dmSize;
    WORD dmDriverExtra;
    // The DM_ bits set here tell which of the members below hold meaningful values.
    DWORD dmFields;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
};
using LPDEVMODEW = DEVMODEW*;
