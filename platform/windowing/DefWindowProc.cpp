// The default handling of messages that window procedures pass on.
#include <algorithm>
#include <cstring>

#include "windowing/WindowSystem.h"

using namespace platform::windowing;
using namespace platform::windowing::detail;

namespace {

// Turns messages that a window procedure passes on into default behaviour. DefWindowProcW is the
// entry: it picks a case and leaves longer work to the helpers above it. Text and icons go into
// the window's record, system commands become ShowWindow or WM_CLOSE, and a finished position
// change becomes WM_MOVE and WM_SIZE. The helpers find the record under the GlobalState mutex,
// copy out what they need and release the mutex before they call a window procedure or the
// presenter.
void SetText(HWND window, LPCWSTR text) {
    // An integer resource id in place of a pointer must not be read as a string, so it gives empty
    // text, as null does.
    std::wstring value = text && !IS_INTRESOURCE(text) ? std::wstring(text) : std::wstring();
    {
        Lock lock(GlobalState().mutex);
        auto record = FindWindowLocked(window);
        if (!record) return;
        record->text = value;
    }
    // Runs with the mutex released, and not at all for an unknown window.
    TellPresenter([&](Presenter& p) { p.WindowTextChanged(window, value); });
}

std::wstring Text(HWND window) {
    Lock lock(GlobalState().mutex);
    auto record = FindWindowLocked(window);
    return record ? record->text : std::wstring();
}

bool CommandAllowed(HWND window, UINT command) {
    Lock lock(GlobalState().mutex);
    auto record = FindWindowLocked(window);
    return record && SystemCommandAllowedLocked(*record, command);
}

// Keeps a window with a frame inside the sizes its WM_GETMINMAXINFO allows.
void LimitSize(HWND window, WINDOWPOS& position) {
    UINT dpi;
    {
        Lock lock(GlobalState().mutex);
        auto record = FindWindowLocked(window);
        if (!record || (record->style & (WS_CHILD | WS_MINIMIZE))) return;
        // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole value is compared; a
        // window with WS_BORDER alone is not limited.
        if (!(record->style & WS_THICKFRAME) && (record->style & WS_CAPTION) != WS_CAPTION) return;
        dpi = record->dpi;
    }
    MINMAXINFO limits = DefaultMinMaxInfo(dpi);
    // The window's own procedure may change the defaults, so the mutex is not held here.
    CallWindowProcedure(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    // std::clamp needs its lower bound not to exceed the upper one, and a handler can break that.
    // With a minimum of 136 and a maximum of 100, both bounds become 136.
    position.cx = std::clamp<int>(position.cx, limits.ptMinTrackSize.x,
                                  std::max(limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x));
    position.cy = std::clamp<int>(position.cy, limits.ptMinTrackSize.y,
                                  std::max(limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y));
}

// Derives WM_MOVE and WM_SIZE from the stored state. The flags come from WM_WINDOWPOSCHANGED,
// where SetWindowPosInternal has added SWP_NOMOVE or SWP_NOSIZE for what stayed the same.
void ReportPosition(HWND window, UINT flags) {
    WPARAM kind = SIZE_RESTORED;
    SIZE client{};
    POINT origin{};
    {
        Lock lock(GlobalState().mutex);
        auto record = FindWindowLocked(window);
        if (!record) return;
        kind = (record->style & WS_MINIMIZE)   ? SIZE_MINIMIZED
               : (record->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                               : SIZE_RESTORED;
        origin = ClientOriginLocked(*record);
        if ((record->style & WS_CHILD) && record->parent)
            if (auto parent = FindWindowLocked(record->parent)) {
                // A child reports its position within the parent's client area: client origins at
                // (130, 90) and (100, 50) on screen give (30, 40).
                POINT parentOrigin = ClientOriginLocked(*parent);
                origin.x -= parentOrigin.x;
                origin.y -= parentOrigin.y;
            }
    }
    RECT rect{};
    GetClientRect(window, &rect);
    client = {rect.right, rect.bottom};
    if (!(flags & SWP_NOMOVE)) CallWindowProcedure(window, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    if (!(flags & SWP_NOSIZE)) CallWindowProcedure(window, WM_SIZE, kind, MAKELPARAM(client.cx, client.cy));
}

// Returns 1 only after filling. With 0, BeginPaint leaves fErase set, which tells the painter that
// the background is still to be drawn.
LRESULT EraseBackground(HWND window, HDC dc) {
    HBRUSH brush;
    {
        Lock lock(GlobalState().mutex);
        auto record = FindWindowLocked(window);
        if (!record) return 0;
        brush = record->windowClass->background;
    }
    if (!brush) return 0;
    RECT client{};
    GetClientRect(window, &client);
    FillRect(dc, &client, brush);
    return 1;
}

}  // namespace

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE: {
        auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (create && create->lpszName) SetText(window, create->lpszName);
        return TRUE;
    }
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_SYSCOMMAND: {
        // The low four bits of wParam are reserved for the system and must go before the
        // comparison: 0xF012 becomes 0xF010.
        UINT command = static_cast<UINT>(wParam & 0xFFF0);
        if (!CommandAllowed(window, command)) return 0;
        switch (command) {
        // Sent as a message, not as a direct DestroyWindow, so that the window procedure can
        // refuse to close.
        case SC_CLOSE: SendMessageW(window, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(window, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
        default: break;
        }
        return 0;
    }
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the top-level window the focus is in.
        if (wParam == VK_F4 && (HIWORD(lParam) & KF_ALTDOWN)) {
            // The focus may be in a child, so the command goes to its root. Going through
            // WM_SYSCOMMAND keeps the CommandAllowed check in force.
            HWND root = GetAncestor(window, GA_ROOT);
            if (root) SendMessageW(root, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return 0;
    case WM_SETTEXT: SetText(window, reinterpret_cast<LPCWSTR>(lParam)); return TRUE;
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<LPWSTR>(lParam);
        if (!buffer || wParam == 0) return 0;
        std::wstring text = Text(window);
        // wParam counts the terminator too. For "Window" and a wParam of 5, four characters are
        // copied, the zero goes to index 4 and 4 is returned. The test for 0 above keeps the
        // subtraction from wrapping.
        std::size_t count = std::min<std::size_t>(wParam - 1, text.size());
        std::memcpy(buffer, text.data(), count * sizeof(wchar_t));
        buffer[count] = 0;
        return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(Text(window).size());
    case WM_WINDOWPOSCHANGING: {
        auto* position = reinterpret_cast<WINDOWPOS*>(lParam);
        if (position && !(position->flags & SWP_NOSIZE)) LimitSize(window, *position);
        return 0;
    }
    case WM_WINDOWPOSCHANGED: {
        auto* position = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (position) ReportPosition(window, position->flags);
        return 0;
    }
    case WM_ACTIVATE:
        // A nonzero high word means the window is minimized, and then it does not take the focus.
        if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) SetFocus(window);
        return 0;
    case WM_MOUSEACTIVATE: {
        HWND parent = GetAncestor(window, GA_PARENT);
        if (parent) {
            // The parent answers first and any nonzero answer wins. A parent that also ends up
            // here asks its own parent, so the question climbs the tree.
            LRESULT answer = SendMessageW(parent, WM_MOUSEACTIVATE, wParam, lParam);
            if (answer) return answer;
        }
        return MA_ACTIVATE;
    }
    case WM_NCACTIVATE: return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        // BeginPaint clears the paint mark and has the background erased, so even a window that
        // draws nothing stops needing WM_PAINT.
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND: return EraseBackground(window, reinterpret_cast<HDC>(wParam));
    case WM_DPICHANGED: {
        auto* suggested = reinterpret_cast<const RECT*>(lParam);
        if (suggested)
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SETICON: {
        Lock lock(GlobalState().mutex);
        auto record = FindWindowLocked(window);
        if (!record) return 0;
        // Any wParam other than ICON_BIG means the small icon. The old handle is returned and not
        // destroyed, so it stays the sender's concern.
        HICON& slot = wParam == ICON_BIG ? record->bigIcon : record->smallIcon;
        HICON previous = slot;
        slot = reinterpret_cast<HICON>(lParam);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON: {
        Lock lock(GlobalState().mutex);
        auto record = FindWindowLocked(window);
        if (!record) return 0;
        return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? record->bigIcon : record->smallIcon);
    }
    default: return 0;
    }
}
