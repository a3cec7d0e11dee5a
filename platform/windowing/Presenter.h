#pragma once
// What shows the windows to a person. The window system is the single source of truth: it
// tells the presenter what changed, and the presenter feeds what the person does back as
// input (the User* functions of the window system), which reaches the windows as queued
// messages on their own threads, exactly as input does on the real system.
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
    // Created at CW_USEDEFAULT: where it goes is the desktop's choice until it is moved.
    bool defaultPosition = false;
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

// Installs the presenter of the process; null restores the headless one. Returns the previous.
std::shared_ptr<Presenter> SetPresenter(std::shared_ptr<Presenter> presenter);
std::shared_ptr<Presenter> CurrentPresenter();

}  // namespace platform::windowing
