#pragma once
// ATL's windows: CWindow, a window handle with the calls the program makes on it (it owns
// nothing: the window lives until someone destroys it), and the window objects bound to one
// window for its life.
#include <span>

#include <winuser.h>

namespace ATL {

class CWindow {
public:
    CWindow() noexcept = default;
    explicit CWindow(HWND window) noexcept : m_hWnd(window) {}

    operator HWND() const noexcept { return m_hWnd; }
    void Attach(HWND window) noexcept { m_hWnd = window; }
    HWND Detach() noexcept {
        HWND window = m_hWnd;
        m_hWnd = nullptr;
        return window;
    }

    BOOL IsWindow() const noexcept { return ::IsWindow(m_hWnd); }
    BOOL DestroyWindow() {
        if (!::DestroyWindow(m_hWnd)) return FALSE;
        m_hWnd = nullptr;
        return TRUE;
    }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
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

// Window objects: a C++ object bound to one window for the window's life, whose messages are
// looked up in a table of handlers. The window class is registered on first use, either as a
// class of its own or as a superclass of an existing class: the superclass takes the existing
// class's attributes, and every message the table leaves unhandled goes to that class's
// window procedure.
//
// A handler is called with `handled` set to TRUE; it clears it to let the search go on (to
// later entries, then to the default procedure). Exceptions thrown by a handler leave through
// the call that delivered the message, as the window system lets them.

namespace ATL {

// How the class of a window implementation is registered.
struct CWndClassInfo {
    LPCWSTR className = nullptr;
    // Set: a superclass of this existing class, which must be registered before the first
    // window is created. Null: a class of its own with the attributes below.
    LPCWSTR baseClassName = nullptr;
    UINT style = 0;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;

    static constexpr CWndClassInfo Superclass(LPCWSTR className, LPCWSTR baseClassName) noexcept {
        return {className, baseClassName};
    }
    static constexpr CWndClassInfo OwnClass(LPCWSTR className, UINT style = 0) noexcept {
        return {className, nullptr, style};
    }
};

// One row of a message table: a message (or a range of them), or WM_COMMAND with a command id
// (or a range of ids) in the low word of wParam.
template <class T>
struct MessageMapEntry {
    using MessageHandler = LRESULT (T::*)(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    using CommandHandler = LRESULT (T::*)(WORD notifyCode, WORD id, HWND control, BOOL& handled);

    UINT first = 0;
    UINT last = 0;
    bool command = false;
    MessageHandler onMessage = nullptr;
    CommandHandler onCommand = nullptr;

    bool Matches(UINT message, WPARAM wParam) const noexcept {
        if (!command) return message >= first && message <= last;
        return message == WM_COMMAND && LOWORD(wParam) >= first && LOWORD(wParam) <= last;
    }
    LRESULT Call(T* object, UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) const {
        if (command)
            return (object->*onCommand)(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), handled);
        return (object->*onMessage)(message, wParam, lParam, handled);
    }
};

template <class T>
constexpr MessageMapEntry<T> MessageHandler(UINT message, typename MessageMapEntry<T>::MessageHandler handler) {
    return {message, message, false, handler, nullptr};
}
template <class T>
constexpr MessageMapEntry<T> MessageRangeHandler(UINT first, UINT last,
                                                 typename MessageMapEntry<T>::MessageHandler handler) {
    return {first, last, false, handler, nullptr};
}
template <class T>
constexpr MessageMapEntry<T> CommandIdHandler(WORD id, typename MessageMapEntry<T>::CommandHandler handler) {
    return {id, id, true, nullptr, handler};
}
template <class T>
constexpr MessageMapEntry<T> CommandRangeHandler(WORD first, WORD last,
                                                 typename MessageMapEntry<T>::CommandHandler handler) {
    return {first, last, true, nullptr, handler};
}

class CWindowImplBase : public CWindow {
public:
    CWindowImplBase() = default;
    CWindowImplBase(const CWindowImplBase&) = delete;
    CWindowImplBase& operator=(const CWindowImplBase&) = delete;
    // The window must be gone (or never created) by now: the object is what its messages reach.
    virtual ~CWindowImplBase();

    // Looks the message up; TRUE when a handler took it, with its result in `result`.
    virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;

    // The procedure behind the table: the base class's for a superclass, else DefWindowProcW.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The message being handled now, or null outside a handler.
    const MSG* GetCurrentMessage() const noexcept { return currentMessage_; }

    // The object bound to a window of this library, or null.
    static CWindowImplBase* FromHandle(HWND window) noexcept;

protected:
    HWND CreateImpl(const CWndClassInfo& info, HWND parent, const RECT* rect, LPCWSTR windowName, DWORD style,
                    DWORD exStyle, HMENU menu, LPVOID param);
    // Called after the window's last message (WM_NCDESTROY), once it is unbound.
    virtual void OnFinalMessage(HWND /*window*/) {}

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void Unbind(HWND window) noexcept;

    friend ATOM RegisterWindowClass(const CWndClassInfo& info) noexcept;

    WNDPROC baseProcedure_ = nullptr;
    const MSG* currentMessage_ = nullptr;
};

// Registers (once per process) the class an implementation describes. Returns the class's
// atom, or 0 with the last error set (ERROR_CLASS_DOES_NOT_EXIST for a missing base class).
ATOM RegisterWindowClass(const CWndClassInfo& info) noexcept;

// T provides:
//   static ATL::CWndClassInfo GetWndClassInfo();
//   static std::span<const ATL::MessageMapEntry<T>> GetMessageMap();
template <class T>
class CWindowImpl : public CWindowImplBase {
public:
    // A null rectangle is the system's default position and size.
    HWND Create(HWND parent, const RECT* rect = nullptr, LPCWSTR windowName = nullptr, DWORD style = 0,
                DWORD exStyle = 0, HMENU menu = nullptr, LPVOID param = nullptr) {
        return CreateImpl(T::GetWndClassInfo(), parent, rect, windowName, style, exStyle, menu, param);
    }

    BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        for (const auto& entry : T::GetMessageMap()) {
            if (!entry.Matches(message, wParam)) continue;
            BOOL handled = TRUE;
            LRESULT value = entry.Call(static_cast<T*>(this), message, wParam, lParam, handled);
            if (handled) {
                result = value;
                return TRUE;
            }
        }
        return FALSE;
    }
};

}  // namespace ATL
