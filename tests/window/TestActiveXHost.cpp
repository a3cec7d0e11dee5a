// A bare ActiveX host window class for the window tests, standing in for the platform's until
// that is part of the build: a child window that accepts one control and shows nothing.
#include "platform/winuser.h"
#include "window/ActiveXHost.h"

BOOL AtlAxWinInit() {
    static const bool registered = [] {
        WNDCLASSEXW windowClass{sizeof(WNDCLASSEXW)};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = L"AtlAxWin140";
        return RegisterClassExW(&windowClass) != 0;
    }();
    return registered ? TRUE : FALSE;
}

HRESULT AtlAxAttachControl(IUnknown* control, HWND window, IUnknown** container) {
    if (container) *container = nullptr;
    if (!control || !IsWindow(window)) return E_INVALIDARG;
    return S_OK;
}
