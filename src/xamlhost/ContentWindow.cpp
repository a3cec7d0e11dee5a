#include "xamlhost/ContentWindow.h"

#include <cwchar>

#include <dwmapi.h>
#include <winrt/Windows.UI.Xaml.Hosting.h>

#include "support/ThemeMode.h"
#include "support/WindowFrame.h"
#include "xamlhost/XamlHost.h"

namespace {

using namespace winrt::Windows::UI::Xaml;
using Hosting::DesktopWindowXamlSource;

// Callers test the result, because messages such as WM_SIZE can arrive while the property is not
// set.
std::shared_ptr<DesktopWindowXamlSource> SourceOf(HWND window) {
    return winrt::copy_from_abi<DesktopWindowXamlSource>(GetPropW(window, XamlWindowSourceProperty));
}

// The island's window; the source answers through its native interface.
HWND IslandOf(const std::shared_ptr<DesktopWindowXamlSource>& source) {
    HWND island = nullptr;
    winrt::check_hresult(winrt::as<IDesktopWindowXamlSourceNative>(source)->get_WindowHandle(&island));
    return island;
}

// The color value itself is stored in the handle slot, so there is nothing to free when the
// property is removed. Invalidating with erase brings on WM_ERASEBKGND, which reads the new color.
void StoreFallbackColor(HWND window, bool dark, bool repaint) {
    auto color = static_cast<UINT_PTR>(GetThemeBackgroundColor(dark));
    if (SetPropW(window, BackgroundFallbackColorProperty, reinterpret_cast<HANDLE>(color)) && repaint)
        InvalidateRect(window, nullptr, TRUE);
}

// Returning -1 makes the window's creation fail. The order matters: the source must be attached to
// the window before its island handle exists, and the property must be set before content is
// given.
LRESULT OnCreate(HWND window, const CREATESTRUCTW& create) {
    auto source = winrt::make<DesktopWindowXamlSource>();
    auto native = winrt::as<IDesktopWindowXamlSourceNative>(source);
    if (FAILED(native->AttachToWindow(window))) return -1;
    HWND island = nullptr;
    if (FAILED(native->get_WindowHandle(&island))) return -1;
    // From here the property owns the reference; if it cannot be stored, the reference is taken
    // back below so that it is released.
    void* reference = winrt::detach_abi(source);
    if (!SetPropW(window, XamlWindowSourceProperty, reference)) {
        winrt::attach_abi<DesktopWindowXamlSource>(reference);
        return -1;
    }
    SetFocus(island);
    DWORD captionColor = DWMWA_COLOR_DEFAULT;
    // Doubles as a test of what the system supports: the backdrop is tried only where the caption
    // color was accepted. Both are cosmetic, so a failure does not stop creation.
    if (SUCCEEDED(DwmSetWindowAttribute(window, DWMWA_CAPTION_COLOR, &captionColor, sizeof(captionColor)))) {
        DWORD backdrop = DWMSBT_MAINWINDOW;
        DwmSetWindowAttribute(window, DWMWA_SYSTEMBACKDROP_TYPE, &backdrop, sizeof(backdrop));
    }
    auto element = winrt::copy_from_abi<winrt::Windows::Foundation::IInspectable>(create.lpCreateParams);
    // No creation parameter means a window without content, which is allowed; a parameter that
    // yields no object is an error.
    if (create.lpCreateParams && !element) return -1;
    if (FAILED(SetWindowXamlContent(window, element))) return -1;
    return 0;
}

void OnDestroy(HWND window) {
    RemovePropW(window, BackgroundFallbackColorProperty);
    // The property's reference goes with it; the island closes with its window.
    winrt::attach_abi<DesktopWindowXamlSource>(RemovePropW(window, XamlWindowSourceProperty));
    // Only a top-level window ends the message loop; used as a child, the window goes away and the
    // loop runs on.
    if (GetAncestor(window, GA_ROOT) == window) PostQuitMessage(0);
}

// The new client size is packed in lParam: 0x02580320 gives a width of 800 and a height of 600.
// The island covers all of it, and SWP_SHOWWINDOW also makes it visible.
void OnSize(HWND window, WPARAM wParam, LPARAM lParam) {
    auto source = SourceOf(window);
    if (!source) return;
    if (HWND island = IslandOf(source))
        SetWindowPos(island, nullptr, 0, 0, LOWORD(lParam), HIWORD(lParam), SWP_SHOWWINDOW | SWP_NOZORDER);
    if (HWND core = GetThreadCoreWindow()) PostMessageW(core, WM_SIZE, wParam, lParam);
}

void FocusIsland(HWND window) {
    auto source = SourceOf(window);
    if (!source) return;
    if (HWND island = IslandOf(source)) SetFocus(island);
}

void OnSettingChange(HWND window, WPARAM wParam, LPARAM lParam) {
    auto setting = reinterpret_cast<const wchar_t*>(lParam);
    // The message is sent for many settings and lParam may be null; this name announces a change
    // of the system colors.
    if (!setting || std::wcscmp(setting, L"ImmersiveColorSet") != 0) return;
    auto source = SourceOf(window);
    if (!source) return;
    auto content = source->Content();
    if (!content) return;
    auto element = winrt::as<FrameworkElement>(content);
    if (!VisualTreeHelper::GetParent(element)) return;
    // Sent, not posted, so the core window has handled the change before ActualTheme is read
    // below.
    if (HWND core = GetThreadCoreWindow()) SendMessageW(core, WM_SETTINGCHANGE, wParam, lParam);
    bool dark = element->ActualTheme() == ElementTheme::Dark;
    // The fallback color is stored only when the dark-mode call fails.
    if (FAILED(ApplyWindowDarkMode(window, dark))) StoreFallbackColor(window, dark, true);
}

LRESULT OnEraseBackground(HWND window, HDC dc) {
    RECT client{};
    GetClientRect(window, &client);
    auto color = static_cast<COLORREF>(reinterpret_cast<UINT_PTR>(GetPropW(window, BackgroundFallbackColorProperty)));
    // Zero means either no property or the color black, and both are painted black. The created
    // brush must be deleted on each call; the stock brush must not be.
    if (color) {
        HBRUSH brush = CreateSolidBrush(color);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
    } else {
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    return 1;
}

}  // namespace

LRESULT CALLBACK ContentWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: return OnCreate(window, *reinterpret_cast<const CREATESTRUCTW*>(lParam));
    case WM_DESTROY: OnDestroy(window); return 0;
    case WM_SIZE: OnSize(window, wParam, lParam); return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) FocusIsland(window);
        return 0;
    case WM_SETFOCUS: FocusIsland(window); return 0;
    // A page has nothing to keep: at the end of the session it goes as if closed unanswered.
    // The thread's hidden XAML host window is no page and stays: its end would end the
    // program's message loop before the main window has saved its machine.
    case WM_ENDSESSION:
        if (wParam && IsWindowVisible(window)) DestroyWindow(window);
        return 0;
    case WM_ERASEBKGND: return OnEraseBackground(window, reinterpret_cast<HDC>(wParam));
    case WM_SETTINGCHANGE: OnSettingChange(window, wParam, lParam); return 0;
    case WM_MENUCHAR: return MAKELONG(0, MNC_CLOSE);
    case WM_DPICHANGED: {
        const auto& suggested = *reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
