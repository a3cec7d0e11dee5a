/*
 * Shows a XAML element modally in a content window and pumps the calling thread's messages until a
 * quit message arrives. StartPageThread runs RunPageThread on a new thread; that starts XAML,
 * creates the window, lets the factory make the page and hands both to ShowXamlDialog, which trims
 * the frame, disables the owner and leaves sizing and the loop to ShowXamlWindow. XAML must be
 * started before the window is created. Exceptions end in RunPageThread, which returns them as an
 * error object.
 */
#include "xamlhost/PagePresentation.h"

#include <optional>

#include <winbase.h>

#include "support/DetachedThread.h"
#include "support/Errors.h"
#include "support/SwallowedFailure.h"
#include "support/WindowFrame.h"
#include "xamlhost/ContentWindow.h"
#include "xamlhost/XamlHost.h"

namespace {

constexpr int dialogWidth = 480;
constexpr int dialogHeight = 320;

// Falls back from the reference window to the work area of the window's monitor, then to an empty
// rectangle, which centres the page on the screen origin.
RECT ReferenceRectangle(HWND window, HWND reference) {
    RECT rect{};
    if (reference && GetWindowRect(reference, &rect)) return rect;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return monitor.rcWork;
    return RECT{};
}

// Gives the owner back its input even when the page's loop is left by an error.
class DisabledOwner {
public:
    explicit DisabledOwner(HWND owner) : owner_(owner) { EnableWindow(owner_, FALSE); }
    // Acts only if Restore has not run, as when an exception unwinds ShowXamlDialog. Nothing may
    // escape, since an exception leaving a destructor ends the process.
    ~DisabledOwner() {
        if (!owner_) return;
        try {
            EnableWindow(owner_, TRUE);
        } catch (...) {
            TraceSwallowed("enabling the page's owner again");
        }
    }
    void Restore() {
        HWND owner = std::exchange(owner_, nullptr);
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
        SetActiveWindow(owner);
    }
    DisabledOwner(const DisabledOwner&) = delete;
    DisabledOwner& operator=(const DisabledOwner&) = delete;

private:
    HWND owner_;
};

}  // namespace

HWND CreatePageWindow(HWND owner) {
    return CreateWindowExW(WS_EX_STATICEDGE | WS_EX_DLGMODALFRAME, ContentWindowClassName, L"", WS_CAPTION | WS_SYSMENU,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, nullptr,
                           nullptr);
}

int ShowXamlWindow(HWND window, int width, int height,
                   const std::shared_ptr<winrt::Windows::Foundation::IInspectable>& element, HWND reference) {
    if (!window || FAILED(SetWindowXamlContent(window, element))) return -1;

    UINT dpi = GetDpiForWindow(window);
    // At 144 DPI a width of 480 becomes 480 * 144 / 96 = 720, and a height of 320 becomes 480.
    int scaledWidth = MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
    int scaledHeight = MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
    RECT area = ReferenceRectangle(window, reference);
    // For an area from 100 to 1100 and a width of 720, x is 100 + (1000 - 720) / 2 = 240. A window
    // wider than the area sticks out equally on both sides.
    int x = area.left + ((area.right - area.left) - scaledWidth) / 2;
    int y = area.top + ((area.bottom - area.top) - scaledHeight) / 2;
    SetWindowPos(window, nullptr, x, y, scaledWidth, scaledHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    bool dialog = (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME) != 0;
    bool cancelled = false;
    MSG message{};
    for (;;) {
        // GetMessageW returns 0 for the quit message and -1 for a failure, so a plain truth test
        // would take a failure for a message.
        BOOL received = GetMessageW(&message, nullptr, 0, 0);
        if (received == 0) break;
        if (received == -1) return -1;
        if (message.message == WM_SYSKEYDOWN && message.wParam == VK_F4) {
            // Alt+F4 inside the island closes the page's window, not the island.
            SendMessageW(GetAncestor(message.hwnd, GA_ROOT), WM_SYSKEYDOWN, VK_F4, message.lParam);
            continue;
        }
        // Only keys aimed at the page window or its children count; Escape in another top-level
        // window of the thread is dispatched as usual.
        if (dialog && message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE &&
            GetAncestor(message.hwnd, GA_ROOT) == window) {
            // Escape cancels a dialog: it closes the way its frame's close box does, and the
            // caller learns that it was cancelled.
            cancelled = true;
            SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return cancelled ? IDCANCEL : static_cast<int>(message.wParam);
}

int ShowXamlDialog(HWND window, const std::shared_ptr<winrt::Windows::Foundation::IInspectable>& element, HWND owner) {
    if (!window) return -1;
    if (FAILED(HideCaptionTextAndIcon(window))) return -1;
    if (HMENU menu = GetSystemMenu(window, FALSE)) {
        // Identifier 0 finds the separator, which would otherwise be left behind between the
        // removed commands.
        DeleteMenu(menu, 0, MF_BYCOMMAND);
        for (UINT command : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE}) DeleteMenu(menu, command, MF_BYCOMMAND);
    }
    if (!owner) return ShowXamlWindow(window, dialogWidth, dialogHeight, element, nullptr);

    DisabledOwner disabled(owner);
    int result = ShowXamlWindow(window, dialogWidth, dialogHeight, element, owner);
    disabled.Restore();
    return result;
}

std::optional<winrt::hresult_error> RunPageThread(HWND owner, const PageFactory& createPage, int* result) noexcept {
    std::optional<winrt::hresult_error> failure;
    HWND window = nullptr;
    try {
        winrt::check_hresult(InitializeXamlForThread());
        window = CreatePageWindow(owner);
        // The result stays untouched here, so StartPageThread reports its initial -1.
        if (!window) {
            UninitializeXamlForThread();
            return std::nullopt;
        }
        auto page = createPage(window);
        int shown = ShowXamlDialog(window, page, owner);
        if (result) *result = shown;
        UninitializeXamlForThread();
        return std::nullopt;
    } catch (...) {
        // Unwinding has already enabled the owner by now. The error is saved because the cleanup
        // below runs outside this handler.
        failure = ErrorOfCurrentException();
    }
    // The page's window must not stay behind on a thread that ends.
    try {
        if (window && IsWindow(window)) DestroyWindow(window);
    } catch (...) {
        TraceSwallowed("destroying the page's window");
    }
    UninitializeXamlForThread();
    return failure;
}

UniqueHandle StartPageThread(HWND owner, PageFactory createPage, PageErrorReporter reportError,
                             PageResultReporter reportResult) {
    return StartThread([owner, createPage = std::move(createPage), reportError = std::move(reportError),
                        reportResult = std::move(reportResult)] {
        int result = -1;
        // An empty reportResult is skipped, but reportError is called untested and so must hold a
        // function.
        if (auto failure = RunPageThread(owner, createPage, &result))
            reportError(owner, *failure);
        else if (reportResult)
            reportResult(result);
    });
}
