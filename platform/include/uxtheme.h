/*
 * Switches off parts of a window's themed frame, such as its caption text or icon, by passing a
 * flag record to one call.
 */
#pragma once
// Visual styles: the non-client theme options of a window.
#include <windef.h>

enum WINDOWTHEMEATTRIBUTETYPE {
    WTA_NONCLIENT = 1,
};

struct WTA_OPTIONS {
    DWORD dwFlags;
    // Selects which bits of dwFlags are applied; options outside the mask stay unchanged.
    DWORD dwMask;
};
using PWTA_OPTIONS = WTA_OPTIONS*;

#define WTNCA_NODRAWCAPTION 0x00000001u
#define WTNCA_NODRAWICON 0x00000002u
#define WTNCA_NOSYSMENU 0x00000004u
#define WTNCA_NOMIRRORHELP 0x00000008u
#define WTNCA_VALIDBITS (WTNCA_NODRAWCAPTION | WTNCA_NODRAWICON | WTNCA_NOSYSMENU | WTNCA_NOMIRRORHELP)

HRESULT SetWindowThemeAttribute(HWND window, WINDOWTHEMEATTRIBUTETYPE type, PVOID attribute, DWORD size) noexcept;
