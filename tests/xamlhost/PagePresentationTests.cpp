/*
 * Drives real page windows from outside, the way a user would, and checks placement, modality,
 * exit codes and cleanup. Each dialog runs on its own thread with its own message loop, while an
 * OwnerThread keeps the owner window responsive on another. The test thread finds the page by
 * polling, acts on it, then blocks on the future for the dialog's return value. Owner state after
 * closing is checked only once that value has arrived, because until then the page thread may
 * still be at work.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <handleapi.h>
#include <synchapi.h>

#include "platform/xaml/Automation.h"
#include "platform/testing/WindowingTest.h"
#include "xamlhost/PagePresentation.h"
#include "xamlhost/PageTestSupport.h"
#include "xamlhost/XamlHost.h"

namespace {

using namespace testing_pages;
using platform::windowing::MonitorSettings;

class PagePresentation : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeXamlHost(); }
    // Keeps the 144 DPI monitor of one test from reaching the next, where an unscaled 480 by 320
    // page is expected.
    void TearDown() override { platform::windowing::SetMonitors({}); }

    // Shows the closable page with ShowXamlDialog on a thread of its own; the result is the
    // dialog's return value.
    static std::future<int> ShowDialogOnThread(HWND owner) {
        return std::async(std::launch::async, [owner] {
            EXPECT_EQ(InitializeXamlForThread(), S_OK);
            HWND window = CreatePageWindow(owner);
            EXPECT_NE(window, nullptr);
            int result = ShowXamlDialog(window, MakeClosablePage(window), owner);
            // The close button destroys the window itself, but a loop ended by the quit button
            // leaves it standing. It has to be destroyed here because a window can only be
            // destroyed by the thread that created it.
            if (IsWindow(window)) DestroyWindow(window);
            UninitializeXamlForThread();
            return result;
        });
    }

    static RECT RectOf(HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        return rect;
    }
};

}  // namespace

TEST_F(PagePresentation, DialogIsScaledForItsDpiAndCentredOverItsOwner) {
    // 144 DPI is one and a half times the base of 96, so the 480 by 320 page becomes 720 by 480.
    platform::windowing::SetMonitors({MonitorSettings{{0, 0, 2880, 1620}, {0, 0, 2880, 1572}, 144, L""}});
    OwnerThread owner({100, 100, 1100, 900});
    auto result = ShowDialogOnThread(owner.Window());
    HWND page = WaitForPageWindow(owner.Window());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetDpiForWindow(page), 144u);
    // The owner is 1000 by 800 at (100, 100), so the page's left edge is 100 + 140 = 240 and its
    // top 100 + 160 = 260, giving the rectangle 240, 260, 960, 740.
    EXPECT_EQ(RectOf(page), (RECT{100 + (1000 - 720) / 2, 100 + (800 - 480) / 2, 100 + (1000 - 720) / 2 + 720,
                                  100 + (800 - 480) / 2 + 480}));
    EXPECT_FALSE(IsWindowEnabled(owner.Window()));

    // The page's frame shows neither caption text nor icon; its menu keeps Move and Close.
    auto options = platform::windowing::GetNonClientThemeOptions(page);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->dwFlags, WTNCA_NODRAWCAPTION | WTNCA_NODRAWICON);
    HMENU menu = GetSystemMenu(page, FALSE);
    std::vector<UINT> commands;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) commands.push_back(GetMenuItemID(menu, i));
    EXPECT_EQ(commands, (std::vector<UINT>{SC_MOVE, SC_CLOSE}));

    EXPECT_TRUE(platform::xaml::ClickElement(page, L"CloseButton"));
    EXPECT_EQ(result.get(), 0);
    EXPECT_TRUE(IsWindowEnabled(owner.Window()));
    EXPECT_EQ(GetForegroundWindow(), owner.Window());
    // The active window is kept per thread, so asking from the test thread would say nothing about
    // the owner; Run asks on the owner's own thread.
    EXPECT_EQ(owner.Run<HWND>([] { return GetActiveWindow(); }), owner.Window());
}

TEST_F(PagePresentation, DialogWithoutOwnerIsCentredOnTheWorkArea) {
    auto result = ShowDialogOnThread(nullptr);
    HWND page = WaitForPageWindow(nullptr);
    ASSERT_NE(page, nullptr);
    auto work = platform::windowing::GetMonitors().front().workArea;
    // Centring uses the work area, not the full monitor, and adds its origin so that a work area
    // not starting at zero still gives the right place.
    int left = work.left + (work.right - work.left - 480) / 2;
    int top = work.top + (work.bottom - work.top - 320) / 2;
    EXPECT_EQ(RectOf(page), (RECT{left, top, left + 480, top + 320}));
    EXPECT_TRUE(platform::windowing::UserClose(page));
    EXPECT_EQ(result.get(), 0);
}

TEST_F(PagePresentation, AltF4InsideThePageClosesThePageNotItsOwner) {
    OwnerThread owner;
    auto result = ShowDialogOnThread(owner.Window());
    HWND page = WaitForPageWindow(owner.Window());
    ASSERT_NE(page, nullptr);
    // The key press should reach the page while the dialog is modal, so the test first waits until
    // the owner has been disabled.
    ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(owner.Window()) == FALSE; }));
    EXPECT_TRUE(platform::windowing::UserKeyPress(page, VK_F4, platform::windowing::AltKey))
        << platform::windowing::DescribeWindow(page)->enabled << IsWindow(page);
    EXPECT_EQ(result.get(), 0);
    EXPECT_FALSE(IsWindow(page));
    EXPECT_TRUE(IsWindow(owner.Window()));
    EXPECT_TRUE(IsWindowEnabled(owner.Window()));
}

TEST_F(PagePresentation, AQuitMessageForAnotherReasonEndsTheLoopWithItsCode) {
    OwnerThread owner;
    auto result = ShowDialogOnThread(owner.Window());
    HWND page = WaitForPageWindow(owner.Window());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(platform::xaml::ClickElement(page, L"QuitButton"));
    // The 7 comes from PostQuitMessage in the quit button's handler. The page window still exists
    // when the loop ends this way, so the owner must be enabled again without relying on the page
    // being closed.
    EXPECT_EQ(result.get(), 7);
    EXPECT_TRUE(IsWindowEnabled(owner.Window()));
}

TEST_F(PagePresentation, ShowingNeedsAContentWindow) {
    EXPECT_EQ(ShowXamlWindow(nullptr, 480, 320, nullptr, nullptr), -1);
    EXPECT_EQ(ShowXamlDialog(nullptr, nullptr, nullptr), -1);
    OwnerThread other;
    // This window exists but is of the owner's plain class, so a valid handle alone is not enough
    // to be shown as a page.
    EXPECT_EQ(ShowXamlWindow(other.Window(), 480, 320, nullptr, nullptr), -1);
}

TEST_F(PagePresentation, PageThreadsEndQuietlyOrReportWhatStoppedThem) {
    OwnerThread owner;
    // The page's window cannot be made (its owner does not exist): the thread ends without a page.
    HWND gone = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x7FFFFFF0));
    bool made = false;
    bool reported = false;
    UniqueHandle thread = StartPageThread(
        gone,
        [&made](HWND window) {
            made = true;
            return MakeClosablePage(window);
        },
        [&reported](HWND, const winrt::hresult_error&) { reported = true; });
    ASSERT_TRUE(thread);
    // The callbacks write to locals of this test by reference, so the thread must have ended
    // before the flags are read or go out of scope.
    EXPECT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
    thread.reset();
    EXPECT_FALSE(made);
    EXPECT_FALSE(reported);

    // A page that fails while it is made leaves no window and its owner enabled, and the
    // error is returned to whoever runs the thread.
    std::optional<winrt::hresult_error> failure;
    // The page gets a thread of its own, and the join makes the returned error readable here.
    std::thread([&] {
        failure = RunPageThread(owner.Window(), [](HWND) -> std::shared_ptr<winrt::Windows::Foundation::IInspectable> {
            throw winrt::hresult_error(E_ACCESSDENIED, L"no page today");
        });
    }).join();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code(), E_ACCESSDENIED);
    for (const auto& window : platform::windowing::ListTopLevelWindows())
        EXPECT_NE(window.owner, owner.Window()) << "a page window was left behind";
    EXPECT_TRUE(IsWindowEnabled(owner.Window()));
}
