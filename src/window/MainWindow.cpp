/*
 * Routes the main window's messages to its handlers and builds its contents while the window is
 * being created: icon, toolbar, virtual machine, then display client. If the toolbar, the machine
 * or the display fails, creation is refused and CreateMainWindow returns null. Destruction takes
 * the display down first, then the island, then ends the message loop with the program's status.
 */
#include "window/MainWindow.h"

#include <utility>

#include <atlhost.h>
#include <libloaderapi.h>

#include "pages/MessagePage.h"
#include "support/Errors.h"
#include "window/OutsideFilesQuestion.h"
#include "xamlhost/ContentWindow.h"
#include "xamlhost/XamlHost.h"

namespace {

using Entry = ATL::MessageMapEntry<MainWindow>;

constexpr Entry MessageMap[] = {
    ATL::MessageHandler<MainWindow>(WM_CREATE, &MainWindow::OnCreateMessage),
    ATL::MessageHandler<MainWindow>(WM_DESTROY, &MainWindow::OnDestroyMessage),
    ATL::MessageHandler<MainWindow>(WM_SIZE, &MainWindow::OnSizeMessage),
    ATL::MessageHandler<MainWindow>(WM_ACTIVATE, &MainWindow::OnActivateMessage),
    ATL::MessageHandler<MainWindow>(WM_SETFOCUS, &MainWindow::OnSetFocusMessage),
    ATL::MessageHandler<MainWindow>(WM_CLOSE, &MainWindow::OnCloseMessage),
    ATL::MessageHandler<MainWindow>(WM_TIMER, &MainWindow::OnTimerMessage),
    ATL::MessageHandler<MainWindow>(WM_ENDSESSION, &MainWindow::OnEndSessionMessage),
    ATL::CommandRangeHandler<MainWindow>(MainWindowCommands::First, MainWindowCommands::Last,
                                         &MainWindow::OnCommandMessage),
};

}  // namespace

MainWindow::MainWindow(std::wstring configurationFilePath) : ConfigurationFilePath(std::move(configurationFilePath)) {
    AtlAxWinInit();
}

MainWindow::~MainWindow() {
    // The compute system's exit handler refers to this object: closing the system first means
    // no notification can arrive once the rest goes. Its document ends the machine with it.
    VirtualMachine = nullptr;
    DisplayClient = nullptr;
    if (m_hWnd) DestroyWindow();
}

ATL::CWndClassInfo MainWindow::GetWndClassInfo() noexcept {
    // Superclassing keeps the content window's procedure underneath, which is what DefWindowProc
    // reaches in the create and destroy handlers.
    return ATL::CWndClassInfo::Superclass(ClassName, ContentWindowClassName);
}

std::span<const ATL::MessageMapEntry<MainWindow>> MainWindow::GetMessageMap() noexcept { return MessageMap; }

HWND MainWindow::CreateMainWindow() {
    HWND window = Create(nullptr, nullptr, L"Kivotos", WS_OVERLAPPEDWINDOW, 0);
    // WM_CREATE has been handled by the time Create returns, so the window appears only once the
    // machine and display are set up.
    if (window) ShowWindow(SW_SHOW);
    return window;
}

LRESULT MainWindow::OnCreateMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    // The content window makes the island first; the toolbar goes into it.
    if (DefWindowProc(message, wParam, lParam) != 0) return -1;

    // LR_SHARED leaves the icon to the system: it must not be destroyed here.
    Icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IconResourceId), IMAGE_ICON, 256, 256, LR_SHARED));
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(Icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(Icon));

    try {
        Toolbar = winrt::make<Kivotos::MainWindowControl>(m_hWnd);
        Toolbar->InitializeComponent();
    } catch (...) {
        return -1;
    }
    if (FAILED(SetWindowXamlContent(m_hWnd, Toolbar))) return -1;

    try {
        // The machine comes first because the display client connects by its RuntimeId and applies
        // settings from Configuration.
        InitializeVirtualMachine();
        CreateDisplayClient();
    } catch (...) {
        auto error = ToHResultError();
        // A refused question is the user's own answer, not a failure to report.
        if (error.code() != OutsideFilesRefusedCode()) ShowErrorPage(error);
        return -1;
    }
    return 0;
}

LRESULT MainWindow::OnDestroyMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    // The child display window still exists at this point, so the client is unadvised before its
    // host goes.
    DestroyDisplayClient();
    // The content window lets go of its island here; skipping it would leak the island.
    DefWindowProc(message, wParam, lParam);
    // ExitedUnexpectedly must be settled before DestroyWindow is called, as OnClose and
    // OnEndSession do.
    PostQuitMessage(ExitedUnexpectedly ? 1 : 0);
    return 0;
}

LRESULT MainWindow::OnSizeMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
    // A minimized window has no useful client area, so the last layout stays. The size in lParam
    // is ignored: RecreateDisplayClient sends this message with zero there just to force a layout.
    if (wParam != SIZE_MINIMIZED) Layout();
    return 0;
}

LRESULT MainWindow::OnActivateMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
    // The high word is nonzero while minimized: 0x00000002 (a click) moves the focus, 0x00010001
    // does not.
    if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) ::SetFocus(DisplayWindow);
    return 0;
}

LRESULT MainWindow::OnSetFocusMessage(UINT, WPARAM, LPARAM, BOOL&) {
    ::SetFocus(DisplayWindow);
    return 0;
}

LRESULT MainWindow::OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&) {
    // Since the message counts as handled, the default procedure does not destroy the window;
    // OnClose decides that.
    OnClose();
    return 0;
}

LRESULT MainWindow::OnEndSessionMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
    // A zero wParam means the session is not ending after all, so the machine runs on.
    if (wParam) OnEndSession();
    return 0;
}

LRESULT MainWindow::OnTimerMessage(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam == EndSessionTimerId) {
        // OnEndSession sets this timer while a question disables the window, and kills it once it
        // can proceed.
        OnEndSession();
        return 0;
    }
    if (wParam != ResizeTimerId) {
        handled = FALSE;
        return 0;
    }
    OnResizeTimer();
    return 0;
}
