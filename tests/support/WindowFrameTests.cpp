/*
 * Checks how a window frame gets its dark mode, caption colour and hidden caption parts, by
 * calling the function under test on a real window and reading the attributes back. Cases that
 * depend on the Windows version run in child processes. Other tests switch single DWM attributes
 * off; that setting lies outside the window, so it has to be reset before the next test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <dwmapi.h>
#include <winuser.h>

#include "FreshProcess.h"
#include "platform/testing/WindowingTest.h"
#include "support/WindowFrame.h"

namespace windowing = platform::windowing;

namespace {

HWND CreateFrameWindow() {
    // The static initialiser registers the class on the first call only, since registering the
    // same name again in one process fails.
    static const bool registered = [] {
        WNDCLASSEXW windowClass{sizeof(WNDCLASSEXW)};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = L"WindowFrameTest";
        return RegisterClassExW(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, L"WindowFrameTest", L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr,
                           nullptr, nullptr, nullptr);
}

DWORD Attribute(HWND window, DWORD attribute) {
    // The start value matches no expected attribute value, so an attribute that was not written
    // cannot pass for 0 or 1.
    DWORD value = 0xDEAD;
    EXPECT_EQ(DwmGetWindowAttribute(window, attribute, &value, sizeof(value)), S_OK);
    return value;
}

// One Windows version with the attribute number that must carry the flag there. 10.0.18363 uses
// the older number, the two later versions the newer one; only 10.0.22631 expects greys instead of
// pure black and white.
struct DarkModeCase {
    const char* version;
    DWORD darkModeAttribute;
    DWORD otherAttribute;  // stays untouched
    COLORREF dark;
    COLORREF light;
};

// The attribute number and the caption colours depend on the system the process started on.
TEST(WindowFrame, DarkModeFollowsTheSystemBuild) {
    const DarkModeCase cases[] = {
        {"10.0.22631", DWMWA_USE_IMMERSIVE_DARK_MODE, DarkModeAttributeBefore20H1, 0x202020, 0xF3F3F3},
        {"10.0.19041", DWMWA_USE_IMMERSIVE_DARK_MODE, DarkModeAttributeBefore20H1, 0x000000, 0xFFFFFF},
        {"10.0.18363", DarkModeAttributeBefore20H1, DWMWA_USE_IMMERSIVE_DARK_MODE, 0x000000, 0xFFFFFF},
    };
    // The parent only starts one child per row and checks that it succeeded. The child gets the
    // version through the environment and takes the path below.
    if (!InFreshProcess()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.version);
            EXPECT_TRUE(
                RunInFreshProcess({{"KIVOTOS_HOST_WINDOWS_VERSION", c.version}, {"KIVOTOS_EXPECT", c.version}}));
        }
        return;
    }
    std::string version = std::getenv("KIVOTOS_EXPECT");
    for (const auto& c : cases) {
        // The text must equal a row's version exactly, because other rows are skipped without a
        // check.
        if (version != c.version) continue;
        HWND window = CreateFrameWindow();
        ASSERT_EQ(ApplyWindowDarkMode(window, true), S_OK);
        EXPECT_EQ(Attribute(window, c.darkModeAttribute), 1u);
        EXPECT_EQ(Attribute(window, c.otherAttribute), 0u);
        EXPECT_EQ(Attribute(window, DWMWA_CAPTION_COLOR), c.dark);
        ASSERT_EQ(ApplyWindowDarkMode(window, false), S_OK);
        EXPECT_EQ(Attribute(window, c.darkModeAttribute), 0u);
        EXPECT_EQ(Attribute(window, DWMWA_CAPTION_COLOR), c.light);
        DestroyWindow(window);
    }
}

TEST(WindowFrame, SystemBackdropKeepsTheCaptionColour) {
    HWND window = CreateFrameWindow();
    // With a backdrop type set, the caption colour has to stay at the default while dark mode is
    // still applied.
    DWORD backdrop = DWMSBT_MAINWINDOW;
    ASSERT_EQ(DwmSetWindowAttribute(window, DWMWA_SYSTEMBACKDROP_TYPE, &backdrop, sizeof(backdrop)), S_OK);
    EXPECT_EQ(ApplyWindowDarkMode(window, true), S_OK);
    EXPECT_EQ(Attribute(window, DWMWA_CAPTION_COLOR), DWMWA_COLOR_DEFAULT);

    backdrop = DWMSBT_NONE;
    DwmSetWindowAttribute(window, DWMWA_SYSTEMBACKDROP_TYPE, &backdrop, sizeof(backdrop));
    // The same call now colours the caption, so the backdrop type is read again on each call and
    // not remembered from the first.
    EXPECT_EQ(ApplyWindowDarkMode(window, true), S_OK);
    EXPECT_NE(Attribute(window, DWMWA_CAPTION_COLOR), DWMWA_COLOR_DEFAULT) << "no backdrop: the caption is coloured";
    DestroyWindow(window);
}

TEST(WindowFrame, MissingAttributesReportTheirFailure) {
    HWND window = CreateFrameWindow();
    // Without a readable backdrop type the caption colour is still set.
    windowing::SetDwmAttributeSupported(DWMWA_SYSTEMBACKDROP_TYPE, false);
    EXPECT_EQ(ApplyWindowDarkMode(window, true), S_OK);
    // A system without caption colours fails the last step, and says so.
    windowing::SetDwmAttributeSupported(DWMWA_CAPTION_COLOR, false);
    EXPECT_EQ(ApplyWindowDarkMode(window, true), E_INVALIDARG);
    // Without the dark-mode switch nothing else is tried.
    windowing::ResetDwmAttributeSupport();
    windowing::SetDwmAttributeSupported(DWMWA_USE_IMMERSIVE_DARK_MODE, false);
    // Both numbers are switched off, so the result does not depend on which one the running system
    // selects.
    windowing::SetDwmAttributeSupported(DarkModeAttributeBefore20H1, false);
    EXPECT_EQ(ApplyWindowDarkMode(window, false), E_INVALIDARG);
    windowing::ResetDwmAttributeSupport();
    DestroyWindow(window);
    // Attribute support is back to normal here, so the error comes from the destroyed handle
    // alone.
    EXPECT_EQ(ApplyWindowDarkMode(window, true), E_HANDLE);
}

TEST(WindowFrame, CaptionTextAndIconAreHidden) {
    HWND window = CreateFrameWindow();
    EXPECT_EQ(HideCaptionTextAndIcon(window), S_OK);
    auto options = windowing::GetNonClientThemeOptions(window);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->dwFlags, static_cast<DWORD>(WTNCA_NODRAWCAPTION | WTNCA_NODRAWICON));
    // The mask names the bits to change and the flags give their new values; equal values mean
    // both options are switched on and no others are touched.
    EXPECT_EQ(options->dwMask, static_cast<DWORD>(WTNCA_NODRAWCAPTION | WTNCA_NODRAWICON));
    DestroyWindow(window);
    EXPECT_TRUE(FAILED(HideCaptionTextAndIcon(window)));
}

}  // namespace
