/*
 * Drives the exit and reload confirmation pages through simulated user actions and checks which
 * answer comes back. The page runs on another thread over an owner window; the test waits for its
 * window, leaves it by a button, the close box or Alt+F4, and then takes the status from a future
 * that becomes ready when the dialog has ended. The last two tests cover an owner that disappears
 * under an open page, and pages that are made but never shown.
 */
#include <gtest/gtest.h>

#include <functional>

#include "pages/ExitConfirmationPage.h"
#include "pages/PagesTestSupport.h"
#include "pages/ReloadConfirmationPage.h"
#include "platform/testing/WindowingTest.h"
#include "xamlhost/LocalizedStrings.h"

namespace {

using namespace testing_pages;
using Kivotos::ExitConfirmationPage;
using Kivotos::ExitConfirmationStatus;
using Kivotos::ReloadConfirmationPage;
using Kivotos::ReloadConfirmationStatus;

// How the user leaves the page.
using Leave = std::function<bool(HWND page)>;

Leave Click(const wchar_t* name) {
    // The lambda keeps only the pointer, so the name has to outlive the returned function; the
    // string literals passed below do.
    return [name](HWND page) { return platform::xaml::ClickElement(page, name); };
}
bool CloseBox(HWND page) { return platform::windowing::UserClose(page); }
// The page may close before the last key is released, so only the answer tells.
bool AltF4(HWND page) {
    platform::windowing::UserKeyPress(page, VK_F4, platform::windowing::AltKey);
    return true;
}

class ConfirmationPages : public PageTest {
protected:
    // Runs the page over an owner, leaves it as given and returns its Status as a number.
    template <class Page>
    static int Answer(const Leave& leave, const wchar_t* titleKey) {
        // Declared before the future, so it is destroyed after it: a future from std::async waits
        // for its thread, and the dialog therefore ends before its owner goes.
        OwnerThread owner;
        auto status = RunPageDialog<Page>(owner.Window(), [](Page& page) { return static_cast<int>(page.Status()); });
        HWND page = WaitForPageWindow(owner.Window());
        EXPECT_NE(page, nullptr);
        // No case expects -1, so a page that did not appear also fails the caller's comparison.
        if (!page) return -1;
        EXPECT_EQ(WindowText(page), GetLocalizedStringOrKey(titleKey).str());
        // If the text were missing, the lookup would yield the key itself and the comparison above
        // could still hold.
        EXPECT_NE(WindowText(page), titleKey) << "the title has a text of its own";
        EXPECT_TRUE(leave(page));
        // Blocks until the dialog has ended, so the owner's state is read only after the modal
        // page has let go of it.
        int answer = status.get();
        EXPECT_TRUE(IsWindowEnabled(owner.Window()));
        return answer;
    }
};

}  // namespace

TEST_F(ConfirmationPages, ExitPageAnswersWithTheButtonPressedAndCancelOtherwise) {
    struct Case {
        const char* how;
        Leave leave;
        int expected;
    } cases[] = {
        {"suspend", Click(L"SuspendButton"), 1},
        {"power off", Click(L"PowerOffButton"), 2},
        {"cancel", Click(L"CancelButton"), 0},
        {"close box", CloseBox, 0},
        {"Alt+F4", AltF4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_EQ(Answer<ExitConfirmationPage>(c.leave, L"ExitConfirmationPage/GridTitleTextBlock/Text"), c.expected);
    }
}

TEST_F(ConfirmationPages, ReloadPageAnswersWithTheButtonPressedAndCancelOtherwise) {
    struct Case {
        const char* how;
        Leave leave;
        int expected;
    } cases[] = {
        {"reload", Click(L"ReloadButton"), 1},
        {"cancel", Click(L"CancelButton"), 0},
        {"close box", CloseBox, 0},
        {"Alt+F4", AltF4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_EQ(Answer<ReloadConfirmationPage>(c.leave, L"ReloadConfirmationPage/GridTitleTextBlock/Text"),
                  c.expected);
    }
}

TEST_F(ConfirmationPages, TheAnswerIsCancelWhenTheOwnerGoesAway) {
    auto owner = std::make_unique<OwnerThread>();
    auto status = RunPageDialog<ExitConfirmationPage>(owner->Window(), [](auto& page) { return page.Status(); });
    // The page has to be up first, or the owner would vanish before the dialog and a different
    // case would be tested.
    ASSERT_NE(WaitForPageWindow(owner->Window()), nullptr);
    owner.reset();
    EXPECT_EQ(status.get(), ExitConfirmationStatus::Cancel);
}

// A page that was never shown answers Cancel, and a click that reaches its button after the
// page was released changes nothing.
TEST_F(ConfirmationPages, PagesStartAtCancelAndHoldTheirHandlersOnlyWeakly) {
    OwnerThread owner;
    HWND window = owner.Run<HWND>([] {
        return CreateWindowExW(0, L"KivotosTestOwner", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    });
    // Lives outside the block so that the button outlasts both pages.
    std::shared_ptr<winrt::Windows::UI::Xaml::Controls::Button> button;
    {
        auto page = winrt::make<ExitConfirmationPage>(window);
        page->InitializeComponent();
        EXPECT_EQ(page->Status(), ExitConfirmationStatus::Cancel);
        button = page->FindName<winrt::Windows::UI::Xaml::Controls::Button>(L"SuspendButton");
        auto reload = winrt::make<ReloadConfirmationPage>(window);
        EXPECT_EQ(reload->Status(), ReloadConfirmationStatus::Cancel);
    }
    EXPECT_TRUE(button->Invoke());
    EXPECT_TRUE(IsWindow(window)) << "the released page destroyed its window";
}
