/*
 * Wraps a bare HWND so that window calls read as methods. The handle is passed on as it is, null
 * included, and results come back unchanged.
 */
#pragma once
// A window handle with the calls the program makes on it. It owns nothing: the window lives
// until someone destroys it.
#include "platform/winuser.h"

namespace ATL {

class CWindow {
public:
    CWindow() noexcept = default;
    explicit CWindow(HWND window) noexcept : m_hWnd(window) {}

    operator HWND() const noexcept { return m_hWnd; }
    // Overwrites the handle without destroying the window it named before.
    void Attach(HWND window) noexcept { m_hWnd = window; }
    HWND Detach() noexcept {
        HWND window = m_hWnd;
        m_hWnd = nullptr;
        return window;
    }

    // The leading :: is needed here and below: the method hides the global function of the same
    // name and would otherwise call itself.
    BOOL IsWindow() const noexcept { return ::IsWindow(m_hWnd); }
    BOOL DestroyWindow() {
        // The handle is cleared only on success, so after a failure it still names the window.
        if (!::DestroyWindow(m_hWnd)) return FALSE;
        m_hWnd = nullptr;
        return TRUE;
    }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    // Queues the message and returns at once, whereas SendMessage waits for the window's answer.
    // Pointers in the parameters must therefore stay valid until it is handled.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const noexcept {
        return ::PostMessageW(m_hWnd, message, wParam, lParam);
    }
    BOOL SetWindowText(LPCWSTR text) const { return ::SetWindowTextW(m_hWnd, text); }
    BOOL ShowWindow(int command) const { return ::ShowWindow(m_hWnd, command); }
    BOOL GetWindowRect(LPRECT rect) const noexcept { return ::GetWindowRect(m_hWnd, rect); }
    BOOL GetClientRect(LPRECT rect) const noexcept { return ::GetClientRect(m_hWnd, rect); }
    HWND SetFocus() const { return ::SetFocus(m_hWnd); }

    HWND m_hWnd = nullptr;
};

}  // namespace ATL
