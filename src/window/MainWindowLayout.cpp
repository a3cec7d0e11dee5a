#include <utility>

#include <dwmapi.h>
#include <errhandlingapi.h>
#include <winbase.h>
#include <winrt/Windows.UI.Xaml.Hosting.h>

#include "support/Errors.h"
#include "window/MainWindow.h"
#include "xamlhost/ContentWindow.h"

void MainWindow::Layout() {
    void* source = GetPropW(m_hWnd, XamlWindowSourceProperty);
    // Without the XAML source nothing is placed, and ScalePercent and DisplaySize keep their
    // earlier values.
    if (!source) return;

    const UINT dpi = GetDpiForWindow(m_hWnd);
    // A percentage of 96 DPI: 144 DPI gives 150.
    ScalePercent = static_cast<std::uint32_t>(MulDiv(100, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI));
    const int toolbar = MulDiv(static_cast<int>(ToolbarHeight), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);

    // The toolbar draws on the frame, extended over it.
    MARGINS margins{0, 0, toolbar, 0};
    DwmExtendFrameIntoClientArea(m_hWnd, &margins);

    RECT client{};
    if (!GetClientRect(&client)) ThrowLastError();
    const int width = client.right - client.left;
    const int displayHeight = client.bottom - (client.top + toolbar);
    SetWindowPos(DisplayWindow, nullptr, client.left, client.top + toolbar, width, displayHeight,
                 SWP_NOACTIVATE | SWP_NOZORDER);

    auto native = winrt::copy_from_abi<IDesktopWindowXamlSourceNative>(source);
    if (!native) throw winrt::hresult_error(E_NOINTERFACE);
    HWND island = nullptr;
    ThrowIfFailed(native->get_WindowHandle(&island));
    SetWindowPos(island, nullptr, 0, 0, width, toolbar, SWP_SHOWWINDOW);

    // In physical pixels, without the toolbar; OnResizeTimer compares it with RemoteDesktopSize to
    // decide whether to ask an enhanced session for a new size.
    DisplaySize = {width, displayHeight};
    // The basic session has the guest's resolution: it is drawn at the window's scale instead.
    if (SessionMode == ::SessionMode::Basic && DisplayClient)
        DisplayClient->SetExtendedProperty(L"ZoomLevel", MakeUInt32Variant(ScalePercent));
}

void MainWindow::OnRemoteDesktopSizeChange(LONG width, LONG height) {
    if (SessionMode != ::SessionMode::Basic || IsZoomed(m_hWnd)) return;
    RemoteDesktopSize = {width, height};
    // The new session's first size is the guest as it already was: the window keeps the size
    // and place the user gave it. Later changes of the guest's resolution are followed again.
    if (std::exchange(KeepWindowSizeForNewDisplay, false)) return;

    // The window grows or shrinks so that the display area shows the guest 1:1 at its scale.
    const int dpi = static_cast<int>(GetDpiForWindow(m_hWnd));
    RECT window{}, client{};
    if (!GetWindowRect(&window)) ThrowLastError();
    if (!GetClientRect(&client)) ThrowLastError();
    const int newWidth = (window.right - window.left) - client.right + MulDiv(width, dpi, USER_DEFAULT_SCREEN_DPI);
    const int newHeight = (window.bottom - window.top) - client.bottom +
                          MulDiv(height + static_cast<LONG>(ToolbarHeight), dpi, USER_DEFAULT_SCREEN_DPI);
    SetWindowPos(m_hWnd, nullptr, 0, 0, newWidth, newHeight, SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
}

void MainWindow::OnRequestGoFullScreen() {
    HMONITOR monitor = MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONULL);
    if (!monitor) ThrowLastError();
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info)) ThrowLastError();
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) ThrowLastError();

    if (!GetWindowRect(&SavedWindowRect)) ThrowLastError();
    SavedWindowPlacement = {};
    SavedWindowPlacement.length = sizeof(SavedWindowPlacement);
    if (!GetWindowPlacement(m_hWnd, &SavedWindowPlacement)) ThrowLastError();
    ToolbarHeight = 0;
    SetLastError(ERROR_SUCCESS);
    SavedWindowStyle = GetWindowLongPtrW(m_hWnd, GWL_STYLE);
    if (!SavedWindowStyle && GetLastError() != ERROR_SUCCESS) ThrowLastError();
    SetLastError(ERROR_SUCCESS);
    if (!SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE)) &&
        GetLastError() != ERROR_SUCCESS)
        ThrowLastError();
    // The monitor the window is on, not the primary one, is the one it fills.
    if (!SetWindowPos(m_hWnd, nullptr, info.rcMonitor.left, info.rcMonitor.top, static_cast<int>(mode.dmPelsWidth),
                      static_cast<int>(mode.dmPelsHeight), SWP_FRAMECHANGED | SWP_NOACTIVATE))
        ThrowLastError();
}

void MainWindow::OnRequestLeaveFullScreen() {
    ToolbarHeight = NormalToolbarHeight;
    SetWindowLongPtrW(m_hWnd, GWL_STYLE, SavedWindowStyle);
    SetWindowPos(m_hWnd, nullptr, SavedWindowRect.left, SavedWindowRect.top,
                 SavedWindowRect.right - SavedWindowRect.left, SavedWindowRect.bottom - SavedWindowRect.top,
                 SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER);
    // Moving the window out of its maximized style made the full screen its normal place; the
    // place it is un-maximized to is the one it had before.
    if (SavedWindowStyle & WS_MAXIMIZE) SetWindowPlacement(m_hWnd, &SavedWindowPlacement);
}

void MainWindow::OnRequestContainerMinimize() { ShowWindow(SW_MINIMIZE); }
