#pragma once
// The platform's ActiveX host window class "AtlAxWin140", which the display control lives in.
#include "platform/unknwn.h"
#include "platform/windef.h"

// Registers the host window class; TRUE when it is registered.
BOOL AtlAxWinInit();
// Puts `control` into the host window; `container`, when given, receives the host's object.
HRESULT AtlAxAttachControl(IUnknown* control, HWND window, IUnknown** container);
