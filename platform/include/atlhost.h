#pragma once
// The ActiveX host window: a child window of class "AtlAxWin140" that hosts one control. The
// control fills the window's client area, takes the keyboard focus when the window gets it,
// and is released when the window is destroyed. Call these on the window's thread.
#include <unknwn.h>
#include <winuser.h>

inline constexpr wchar_t AtlAxWindowClassName[] = L"AtlAxWin140";

// Registers the host window class for the process; safe to repeat. FALSE with the last error
// set when the class cannot be registered.
BOOL AtlAxWinInit();

// Hosts `control` in `window`, a window of the host class; a control the window hosted before
// is released. `container`, when not null, receives the window's host object (IAxHostSite).
// E_INVALIDARG for a null control or a window that is not a host window, RPC_E_WRONG_THREAD
// from another thread than the window's.
HRESULT AtlAxAttachControl(IUnknown* control, HWND window, IUnknown** container);

// The control the host window holds (a new reference). E_POINTER for a null out-pointer,
// E_FAIL when the window is not a host window or hosts nothing.
HRESULT AtlAxGetControl(HWND window, IUnknown** control);

// The host object of a host window.
struct IAxHostSite : IUnknown {
    // The hosted control, asked for `iid`; E_FAIL when it hosts nothing.
    virtual HRESULT QueryControl(REFIID iid, void** object) noexcept = 0;
    // The host window, or null once it has been destroyed.
    virtual HRESULT GetHostWindow(HWND* window) noexcept = 0;

protected:
    ~IAxHostSite() = default;
};
__CRT_UUID_DECL(IAxHostSite, 0x4823420C, 0x075D, 0x4F25, 0x9F, 0x22, 0x46, 0xF0, 0x89, 0x39, 0x50, 0x13);

// What a hosted control is told by its host window. A control without this interface is
// hosted all the same, it is just not told.
struct IAxHostedControl : IUnknown {
    // The control now lives in `window`: it shows itself there, filling the client area.
    virtual HRESULT SetHostWindow(HWND window) noexcept = 0;
    // `window` lets the control go (it is being destroyed or hosts another control); a control
    // that has moved to another host window since ignores it.
    virtual HRESULT LeaveHostWindow(HWND window) noexcept = 0;
    // The host window's client area is now `width` x `height`.
    virtual HRESULT OnHostSize(int width, int height) noexcept = 0;
    // The host window got the keyboard focus.
    virtual HRESULT OnHostFocus() noexcept = 0;

protected:
    ~IAxHostedControl() = default;
};
__CRT_UUID_DECL(IAxHostedControl, 0x96DE1244, 0xE656, 0x4404, 0x86, 0x26, 0x25, 0x77, 0x84, 0x69, 0x98, 0x10);
