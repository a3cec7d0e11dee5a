/*
 * Registers the content window class and starts and ends XAML, once for the process and once for
 * each thread that shows windows. InitializeXamlHost must come first, because
 * InitializeXamlForThread creates a hidden window of the registered class. What a thread owns sits
 * in thread-local state, so it has to be ended on the thread that started it. SetWindowXamlContent
 * then fills the island found through a window's property and matches the frame to the element's
 * theme.
 */
#include "xamlhost/XamlHost.h"

#include <atomic>

#include <dwmapi.h>
#include <errhandlingapi.h>
#include <winrt/Windows.UI.Core.h>
#include <winrt/Windows.UI.Xaml.Hosting.h>
#include <winuser.h>

#include "support/Errors.h"
#include "support/SwallowedFailure.h"
#include "support/ThemeMode.h"
#include "support/WindowFrame.h"
#include "xamlhost/ContentWindow.h"

namespace {

using namespace winrt::Windows::UI::Xaml;

// A non-null manager marks the thread as prepared. The host window is owned and destroyed by
// EndThreadXaml; the core window handle is only remembered.
struct ThreadHostState {
    std::shared_ptr<Hosting::WindowsXamlManager> manager;
    HWND hostWindow = nullptr;
    HWND coreWindow = nullptr;
};

thread_local ThreadHostState threadHost;

std::atomic<bool> hostUninitialized = false;
std::atomic<bool> themeModeSet = false;

// Each field is emptied before its object is ended, so a repeated call, or one on a half-prepared
// thread, does only what is left. The host window goes before the manager is closed.
void EndThreadXaml() noexcept {
    if (HWND host = std::exchange(threadHost.hostWindow, nullptr); host && IsWindow(host)) {
        try {
            DestroyWindow(host);
        } catch (...) {
            TraceSwallowed("destroying the thread's XAML host window");
        }
    }
    threadHost.coreWindow = nullptr;
    if (auto manager = std::move(threadHost.manager)) manager->Close();
}

}  // namespace

HWND GetThreadCoreWindow() noexcept { return threadHost.coreWindow; }

HRESULT InitializeXamlHost() noexcept {
    try {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = 0;
        windowClass.lpfnWndProc = ContentWindowProc;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // Where the frame is extended over the client area, the desktop compositor shows it
        // through black pixels.
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        windowClass.lpszClassName = ContentWindowClassName;
        if (!RegisterClassExW(&windowClass)) return HRESULT_FROM_WIN32(GetLastError());
        SetProcessThemeMode(1);
        // True only when the repeated call answers 1. Without the export the answer is 0, and
        // UninitializeXamlHost then leaves the mode alone.
        themeModeSet = SetProcessThemeMode(1) == 1;
        return InitializeXamlForThread();
    } catch (...) {
        return HResultOfCurrentException();
    }
}

HRESULT UninitializeXamlHost() noexcept {
    if (hostUninitialized.exchange(true)) return S_OK;
    HRESULT result = UninitializeXamlForThread();
    if (FAILED(result)) return result;
    if (themeModeSet) {
        SetProcessThemeMode(0);
        themeModeSet = SetProcessThemeMode(0) == 1;
    }
    // A class cannot be unregistered while a window of it exists, so the thread's host window had
    // to be destroyed first.
    UnregisterClassW(ContentWindowClassName, nullptr);
    return S_OK;
}

HRESULT InitializeXamlForThread() noexcept {
    // Calls are not counted: however often a thread was initialized, one UninitializeXamlForThread
    // ends its XAML.
    if (threadHost.manager) return S_OK;
    try {
        threadHost.manager = Hosting::WindowsXamlManager::InitializeForCurrentThread();

        auto window = winrt::as<IWindowPrivate>(Window::Current());
        winrt::check_hresult(window->put_TransparentBackground(true));

        threadHost.hostWindow = CreateWindowExW(0, ContentWindowClassName, L"Opal.Xaml.CoreWindowHostWindow", 0,
                                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                                nullptr, nullptr, nullptr);
        if (!threadHost.hostWindow) {
            // The error is read before the cleanup, whose own calls could overwrite it. If the
            // last error is 0, the conversion gives S_OK, and E_FAIL is returned instead so that
            // the failure stays visible.
            HRESULT result = HRESULT_FROM_WIN32(GetLastError());
            EndThreadXaml();
            return FAILED(result) ? result : E_FAIL;
        }

        auto core = winrt::as<winrt::Windows::UI::Core::ICoreWindowInterop>(
            winrt::Windows::UI::Core::CoreWindow::GetForCurrentThread());
        HWND coreWindow = nullptr;
        winrt::check_hresult(core->get_WindowHandle(&coreWindow));
        threadHost.coreWindow = coreWindow;
        return S_OK;
    } catch (...) {
        HRESULT result = HResultOfCurrentException();
        // A thread that could not be prepared is left as it was, so that a later call can try again.
        EndThreadXaml();
        return result;
    }
}

HRESULT UninitializeXamlForThread() noexcept {
    try {
        EndThreadXaml();
        // Handles what closing XAML left in the queue, without waiting for more. A pending quit
        // message would be removed too, so call this after the thread's own loop has ended.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        return S_OK;
    } catch (...) {
        return HResultOfCurrentException();
    }
}

HRESULT SetWindowXamlContent(HWND window,
                             const std::shared_ptr<winrt::Windows::Foundation::IInspectable>& element) noexcept {
    try {
        auto source = winrt::copy_from_abi<Hosting::DesktopWindowXamlSource>(
            GetPropW(window, XamlWindowSourceProperty));
        if (!source) return E_INVALIDARG;
        bool dark = false;
        // A null element leaves the island's content as it is and gives the frame the light look.
        if (element) {
            source->Content(winrt::as<UIElement>(element));
            auto content = source->Content();
            winrt::check_hresult(winrt::as<IUIElementPrivate>(content)->put_TransparentBackground(true));
            // The theme is read only once the element is in the island, because it can be
            // inherited from there. Content that is not a FrameworkElement raises here and comes
            // back as an error code.
            dark = winrt::as<FrameworkElement>(content)->ActualTheme() == ElementTheme::Dark;
        }
        if (SUCCEEDED(ApplyWindowDarkMode(window, dark))) {
            // A margin of -1 extends the frame over the whole client area.
            MARGINS margins{-1, 0, 0, 0};
            DwmExtendFrameIntoClientArea(window, &margins);
        } else {
            // The colour itself is stored as the handle value, so there is nothing to free. Black
            // is 0, which is also what GetPropW gives for a missing property.
            auto color = static_cast<UINT_PTR>(GetThemeBackgroundColor(dark));
            if (!SetPropW(window, BackgroundFallbackColorProperty, reinterpret_cast<HANDLE>(color)))
                return E_ACCESSDENIED;
        }
        return S_OK;
    } catch (...) {
        return HResultOfCurrentException();
    }
}
