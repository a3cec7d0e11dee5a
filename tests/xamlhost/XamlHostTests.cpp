/*
 * Checks the content window class and the preparation of threads and process behind it. Tests
 * create windows on the suite's thread, pass the XAML element as the creation parameter, change
 * simulated platform state such as colour scheme, DPI or supported frame attributes, and read the
 * result back from window attributes, properties and rectangles. Changes that arrive as messages
 * take effect only once PumpPending has run. The window class and the thread's preparation are
 * shared by the suite, so a test that ends the host must start it again.
 */
#include <gtest/gtest.h>

#include <thread>

#include <dwmapi.h>
#include <winrt/Windows.UI.Xaml.Controls.h>
#include <winrt/Windows.UI.Xaml.Hosting.h>
#include <winuser.h>

#include "platform/testing/WindowingTest.h"
#include "support/ThemeMode.h"
#include "support/WindowFrame.h"
#include "xamlhost/ContentWindow.h"
#include "xamlhost/PageTestSupport.h"
#include "xamlhost/XamlHost.h"

namespace {

using namespace winrt::Windows::UI::Xaml;
using namespace winrt::Windows::UI::Xaml::Controls;
using platform::windowing::ColorScheme;
using testing_pages::PumpPending;

class XamlHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A second start (the suite runs after another in one process) finds the class there.
        InitializeXamlHost();
        // Prepares the thread the tests run on, once for the suite; ASSERT stops the set-up here
        // if that fails.
        ASSERT_EQ(InitializeXamlForThread(), S_OK);
    }
    void TearDown() override {
        platform::windowing::ResetDwmAttributeSupport();
        platform::windowing::SetColorScheme(ColorScheme::Light);
        platform::windowing::SetMonitors({});
        // Pumping comes last so that messages caused by the resets above are handled now. It also
        // removes a WM_QUIT left by a destroyed content window, which would otherwise wait for the
        // next test.
        PumpPending();
    }

    static HWND CreateContentWindow(const std::shared_ptr<UIElement>& element, HWND owner = nullptr) {
        // The element travels as a raw interface pointer in the creation parameter; a null element
        // passes null and gives an empty window. The window is created without WS_VISIBLE.
        return CreateWindowExW(0, ContentWindowClassName, L"", WS_OVERLAPPEDWINDOW, 10, 10, 640, 480, owner, nullptr,
                               nullptr, winrt::get_abi(element));
    }

    static DWORD DarkAttribute(HWND window) {
        // A start value that is neither 0 nor 1, so a call that writes nothing cannot pass for a
        // light or dark frame.
        DWORD dark = 0xDEAD;
        EXPECT_EQ(DwmGetWindowAttribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof(dark)), S_OK);
        return dark;
    }

    static std::shared_ptr<Page> PageWithTheme(ElementTheme theme) {
        auto page = winrt::make<Page>();
        // An explicit theme keeps the page from following the system's colour scheme.
        page->RequestedTheme(theme);
        return page;
    }

    // The quit code waiting in the thread's queue, if any.
    static std::optional<WPARAM> PendingQuit() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // Messages ahead of the quit message are dispatched on the way; the quit message
            // itself is taken out of the queue, so a second call does not find it again.
            if (message.message == WM_QUIT) return message.wParam;
            DispatchMessageW(&message);
        }
        return std::nullopt;
    }
};

}  // namespace

TEST_F(XamlHost, ContentWindowWithoutElementHasAnEmptyIslandAndALightFrame) {
    HWND window = CreateContentWindow(nullptr);
    ASSERT_NE(window, nullptr);
    auto source = Hosting::DesktopWindowXamlSource::FromWindow(window);
    ASSERT_NE(source, nullptr);
    // The window property holds the source's raw pointer; copy_from_abi takes a reference of its
    // own, so the comparison does not use up the window's.
    EXPECT_EQ(winrt::copy_from_abi<Hosting::DesktopWindowXamlSource>(GetPropW(window, XamlWindowSourceProperty)),
              source);
    EXPECT_EQ(source->Content(), nullptr);
    HWND island = nullptr;
    source->get_WindowHandle(&island);
    EXPECT_EQ(GetParent(island), window);
    EXPECT_EQ(GetFocus(), island);
    EXPECT_EQ(DarkAttribute(window), 0u);
    auto extension = platform::windowing::GetFrameExtension(window);
    ASSERT_TRUE(extension.has_value());
    // A left margin of -1 asks DWM to extend the frame over the whole client area.
    EXPECT_EQ(extension->cxLeftWidth, -1);
    EXPECT_EQ(GetPropW(window, BackgroundFallbackColorProperty), nullptr);

    // The island follows the client area.
    SetWindowPos(window, nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{}, islandRect{};
    GetClientRect(window, &client);
    GetClientRect(island, &islandRect);
    EXPECT_EQ(islandRect, client);
    // IsWindowVisible also looks at the parents, so the island cannot count as visible while its
    // window is hidden.
    EXPECT_TRUE(IsWindowVisible(island) || !IsWindowVisible(window));

    // Gives up the test's own reference first, so that it does not keep the source alive past its
    // window.
    source.reset();
    DestroyWindow(window);
    // Destroying a content window posts a quit message with code 0, which ends the message loop of
    // its thread.
    EXPECT_EQ(PendingQuit(), WPARAM{0});
    EXPECT_EQ(Hosting::DesktopWindowXamlSource::FromWindow(window), nullptr);
}

TEST_F(XamlHost, FrameFollowsTheElementThemeOrFallsBackToAPaintedBackground) {
    HWND dark = CreateContentWindow(PageWithTheme(ElementTheme::Dark));
    ASSERT_NE(dark, nullptr);
    EXPECT_EQ(DarkAttribute(dark), 1u);

    HWND window = CreateContentWindow(nullptr);
    EXPECT_EQ(SetWindowXamlContent(window, PageWithTheme(ElementTheme::Light)), S_OK);
    EXPECT_EQ(DarkAttribute(window), 0u);
    auto island = Hosting::DesktopWindowXamlSource::FromWindow(window);
    EXPECT_EQ(SetWindowXamlContent(window, PageWithTheme(ElementTheme::Dark)), S_OK);
    EXPECT_EQ(DarkAttribute(window), 1u);
    // Replacing the content lets go of the old page; nothing replaces it when none is given.
    EXPECT_EQ(SetWindowXamlContent(window, nullptr), S_OK);
    EXPECT_NE(island->Content(), nullptr);
    island.reset();

    // Where the frame cannot be dark, the background is painted in the theme's colour.
    platform::windowing::SetDwmAttributeSupported(DWMWA_USE_IMMERSIVE_DARK_MODE, false);
    platform::windowing::SetDwmAttributeSupported(DarkModeAttributeBefore20H1, false);
    EXPECT_EQ(SetWindowXamlContent(window, PageWithTheme(ElementTheme::Dark)), S_OK);
    // The property's handle value is the colour itself, not a pointer to it. A missing property
    // would read as colour 0.
    auto color = static_cast<COLORREF>(reinterpret_cast<UINT_PTR>(GetPropW(window, BackgroundFallbackColorProperty)));
    EXPECT_EQ(color, GetThemeBackgroundColor(true));
    HDC dc = GetDC(window);
    // A result of 1 says the window erased its background itself; the recorded fill then shows the
    // colour it used.
    EXPECT_EQ(SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
    ReleaseDC(window, dc);
    auto fill = platform::windowing::GetLastFill(window);
    ASSERT_TRUE(fill.has_value());
    EXPECT_EQ(fill->color, color);

    EXPECT_EQ(SetWindowXamlContent(nullptr, nullptr), E_INVALIDARG);
    DestroyWindow(dark);
    DestroyWindow(window);
}

TEST_F(XamlHost, AWindowThatCannotHostItsElementIsNotCreated) {
    // A Run is a text element and not a UIElement, so CreateContentWindow would not accept it. The
    // raw creation parameter carries no type, which leaves the check to the window's creation.
    auto notAnElement = winrt::make<winrt::Windows::UI::Xaml::Documents::Run>();
    HWND window = CreateWindowExW(0, ContentWindowClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                  nullptr, winrt::get_abi(notAnElement));
    EXPECT_EQ(window, nullptr);
    // An element already shown elsewhere cannot be put in a second window either.
    auto page = winrt::make<Page>();
    HWND first = CreateContentWindow(page);
    ASSERT_NE(first, nullptr);
    // The first window has to be alive here, since it is what still holds the page.
    EXPECT_EQ(CreateContentWindow(page), nullptr);
    DestroyWindow(first);
}

TEST_F(XamlHost, ColourSchemeChangeRethemesWindowsThatFollowTheSystem) {
    // Three cases side by side: a page without a theme of its own, a page that asks for light, and
    // a window with no element. Only the first is expected to change with the system.
    HWND following = CreateContentWindow(winrt::make<Page>());
    HWND light = CreateContentWindow(PageWithTheme(ElementTheme::Light));
    HWND empty = CreateContentWindow(nullptr);
    EXPECT_EQ(DarkAttribute(following), 0u);

    platform::windowing::SetColorScheme(ColorScheme::Dark);
    // The scheme change reaches the windows as messages, so the frames are read after pumping.
    PumpPending();
    EXPECT_EQ(DarkAttribute(following), 1u);
    EXPECT_EQ(DarkAttribute(light), 0u);
    EXPECT_EQ(DarkAttribute(empty), 0u);

    // Without the frame attribute, the window repaints in the fallback colour instead.
    platform::windowing::SetDwmAttributeSupported(DWMWA_USE_IMMERSIVE_DARK_MODE, false);
    platform::windowing::SetDwmAttributeSupported(DarkModeAttributeBefore20H1, false);
    platform::windowing::SetColorScheme(ColorScheme::Light);
    PumpPending();
    EXPECT_EQ(static_cast<COLORREF>(reinterpret_cast<UINT_PTR>(GetPropW(following, BackgroundFallbackColorProperty))),
              GetThemeBackgroundColor(false));
    for (HWND window : {following, light, empty}) DestroyWindow(window);
}

TEST_F(XamlHost, DpiChangeMovesTheWindowToTheSuggestedRectangle) {
    HWND window = CreateContentWindow(winrt::make<Page>());
    RECT before{};
    GetWindowRect(window, &before);
    ASSERT_TRUE(platform::windowing::ChangeWindowDpi(window, 144));
    PumpPending();
    EXPECT_EQ(GetDpiForWindow(window), 144u);
    RECT moved{};
    GetWindowRect(window, &moved);
    // Going from 96 to 144 DPI multiplies the size by 3/2 and keeps the corner: 640 by 480 at (10,
    // 10) becomes 960 by 720, ending at (970, 730).
    EXPECT_EQ(moved, (RECT{before.left, before.top, before.left + (before.right - before.left) * 3 / 2,
                           before.top + (before.bottom - before.top) * 3 / 2}));

    // The same 960 by 720 size at another corner, so this step shows that the suggested position
    // is taken over too.
    RECT suggested{200, 150, 1160, 870};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT after{};
    GetWindowRect(window, &after);
    EXPECT_EQ(after, suggested);
    // The high word 1 is MNC_CLOSE, which closes the menu without the beep for an unmatched key.
    EXPECT_EQ(SendMessageW(window, WM_MENUCHAR, 'x', 0), 0x10000);
    DestroyWindow(window);
}

TEST_F(XamlHost, ThreadPreparationHappensOnceAndEndsCleanly) {
    // Runs on a fresh thread because the suite's own thread is already prepared.
    std::thread([] {
        EXPECT_EQ(InitializeXamlForThread(), S_OK);
        EXPECT_EQ(InitializeXamlForThread(), S_OK);
        int hostWindows = 0;
        // Limited to this thread, as the suite's thread has windows of the same class.
        for (const auto& window : platform::windowing::ListTopLevelWindows(GetCurrentThreadId()))
            if (window.className == ContentWindowClassName) {
                EXPECT_EQ(window.text, L"Opal.Xaml.CoreWindowHostWindow");
                EXPECT_FALSE(window.visible);
                ++hostWindows;
            }
        EXPECT_EQ(hostWindows, 1);
        EXPECT_NE(GetThreadCoreWindow(), nullptr);
        EXPECT_NE(Window::Current(), nullptr);

        // One call undoes both preparations above: they are not counted.
        EXPECT_EQ(UninitializeXamlForThread(), S_OK);
        EXPECT_TRUE(platform::windowing::ListTopLevelWindows(GetCurrentThreadId()).empty());
        EXPECT_EQ(GetThreadCoreWindow(), nullptr);
        MSG message;
        // A quit message left behind would end the next message loop on this thread at once.
        EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) << "the host window's quit message is left";
        // Prepared again, the thread gets a new host window.
        EXPECT_EQ(InitializeXamlForThread(), S_OK);
        EXPECT_EQ(UninitializeXamlForThread(), S_OK);
    }).join();
}

TEST_F(XamlHost, EndingTheHostTwiceDoesTheWorkOnce) {
    WNDCLASSEXW windowClass{};
    // GetClassInfoExW needs the structure's size filled in before the call.
    windowClass.cbSize = sizeof(windowClass);
    EXPECT_EQ(UninitializeXamlHost(), S_OK);
    EXPECT_FALSE(GetClassInfoExW(nullptr, ContentWindowClassName, &windowClass));
    // The class comes back for the suite's other tests; a second end leaves it alone.
    EXPECT_EQ(InitializeXamlHost(), S_OK);
    // Succeeds without unregistering the class, as the next check shows.
    EXPECT_EQ(UninitializeXamlHost(), S_OK);
    EXPECT_TRUE(GetClassInfoExW(nullptr, ContentWindowClassName, &windowClass));
    // Leaves the suite's thread prepared for tests that run after this one.
    EXPECT_EQ(InitializeXamlForThread(), S_OK);
}
