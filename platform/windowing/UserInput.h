#pragma once
// The input a person gives through the presenter (windowing/Presenter.h): what a presenter
// feeds back, and what tests and the virtual user do in the person's place.
#include <memory>

#include <windef.h>

#include "HeadlessPresenter.h"
#include "Presenter.h"

namespace platform::windowing {

// ---- Input, from any thread ----
// Each returns false when the window does not exist or cannot take input now (it, or the
// top-level window it belongs to, is disabled, as under a modal page).

// The close button of the window's frame (or "Close" of its system menu): WM_SYSCOMMAND
// SC_CLOSE to the top-level window.
bool UserClose(HWND window);

// A button of the window's frame or an entry of its system menu (SC_MINIMIZE, SC_MAXIMIZE,
// SC_RESTORE, SC_CLOSE): WM_SYSCOMMAND with the command to the top-level window.
bool UserSystemCommand(HWND window, UINT command);

// The person brought the top-level window of `window` to the front (its frame was clicked or
// the desktop switched to it): it becomes the foreground window, on its own thread.
bool UserActivate(HWND window);

enum KeyModifiers : UINT {
    NoModifiers = 0,
    ShiftKey = 1,
    ControlKey = 2,
    AltKey = 4,
};

// A key pressed and released while the top-level window of `window` is in front: the keys
// go to the focus window of that window's thread when the focus is inside it, else to the
// top-level window. With Alt they arrive as WM_SYSKEYDOWN/WM_SYSKEYUP, so Alt+F4 reaches
// DefWindowProcW and closes the window.
bool UserKeyPress(HWND window, UINT virtualKey, UINT modifiers = NoModifiers);

// A left click at a point of the window's client area: activates its top-level window (as a
// click does, with WA_CLICKACTIVE, unless WM_MOUSEACTIVATE declines) and delivers
// WM_LBUTTONDOWN and WM_LBUTTONUP.
bool UserClick(HWND window, POINT clientPoint);

// The person moved or resized the window's frame to `windowRect` (screen coordinates). With
// `from`, only while the window's frame is still there when the window's thread takes the move:
// a screen that answers late must not put back a place the program has left since.
bool UserMoveResize(HWND window, const RECT& windowRect, const RECT* from = nullptr);

}  // namespace platform::windowing
