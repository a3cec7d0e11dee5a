#pragma once
// What shows the windows to a person. The window system is the single source of truth: it
// tells the presenter what changed, and the presenter feeds what the person does back as
// input (the User* functions below), which reaches the windows as queued messages on their
// own threads, exactly as input does on the real system.
//
// Notifications are called on the thread that made the change, after the change is complete
// and without any lock of the window system held; a presenter may query the window system
// from them, but must not wait for the thread of the window (it may be that thread).
#include <memory>
#include <string>

#include <windef.h>

namespace platform::windowing {

struct WindowDescription {
    HWND window = nullptr;
    DWORD threadId = 0;
    std::wstring className;
    std::wstring text;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;  // child windows
    HWND owner = nullptr;   // owned top-level windows
    RECT windowRect{};      // screen coordinates
    RECT clientRect{};      // client coordinates (left and top are 0)
    UINT dpi = 96;
    bool visible = false;
    bool enabled = true;
    bool minimized = false;
    bool maximized = false;
};

class Presenter {
public:
    virtual ~Presenter() = default;
    virtual void WindowCreated(const WindowDescription& window) {}
    virtual void WindowDestroyed(HWND window) {}
    virtual void WindowMoved(HWND window, const RECT& windowRect, const RECT& clientRect) {}
    virtual void WindowShown(HWND window, bool visible, bool minimized, bool maximized) {}
    virtual void WindowTextChanged(HWND window, const std::wstring& text) {}
    virtual void WindowStyleChanged(HWND window, DWORD style, DWORD exStyle) {}
    virtual void WindowEnabled(HWND window, bool enabled) {}
    // The focus window of the thread that owns `window` changed to `window` (or to none).
    virtual void FocusChanged(DWORD threadId, HWND window) {}
    virtual void ForegroundChanged(HWND window) {}
    // A frame attribute (dark mode, caption colour, backdrop) or the theme options changed.
    virtual void FrameChanged(HWND window) {}
    // Part of the window needs painting again.
    virtual void WindowInvalidated(HWND window) {}
    virtual void ColorSchemeChanged(bool dark) {}
};

// Draws nothing and remembers nothing: every question about a window is answered by the
// window system itself. The default.
class HeadlessPresenter : public Presenter {};

// Installs the presenter of the process; null restores the headless one. Returns the previous.
std::shared_ptr<Presenter> SetPresenter(std::shared_ptr<Presenter> presenter);
std::shared_ptr<Presenter> CurrentPresenter();

// ---- Input, from any thread ----
// Each returns false when the window does not exist or cannot take input now (it, or the
// top-level window it belongs to, is disabled, as under a modal page).

// The close button of the window's frame (or "Close" of its system menu): WM_SYSCOMMAND
// SC_CLOSE to the top-level window.
bool UserClose(HWND window);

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

// The person moved or resized the window's frame to `windowRect` (screen coordinates).
bool UserMoveResize(HWND window, const RECT& windowRect);

}  // namespace platform::windowing
