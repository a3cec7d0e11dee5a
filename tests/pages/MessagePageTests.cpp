/*
 * Shows the message and error pages from a second thread and inspects them from the test's own. A
 * page call blocks until its page is closed, so the tests run it with std::async, find the window
 * through its owner, read title, instruction and content, close it and then expect the call to
 * return. The last test takes the resources away and expects exceptions instead, with no page
 * window left behind.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "pages/MessagePage.h"
#include "platform/xaml/ApplicationFolder.h"
#include "platform/xaml/Automation.h"
#include "platform/testing/WindowingTest.h"
#include "support/Errors.h"
#include "xamlhost/PageTestSupport.h"
#include "xamlhost/XamlHost.h"

namespace {

using namespace testing_pages;
using platform::xaml::ReadElementText;

class MessagePageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeXamlHost(); }

    struct Shown {
        std::wstring title, instruction, content;
    };

    // Reads what the page shows, then closes it with `close`; the call that showed it must
    // return afterwards.
    static Shown ReadAndClose(std::future<void>& shown, HWND owner, const std::function<void(HWND)>& close) {
        Shown result;
        HWND page = WaitForPageWindow(owner);
        EXPECT_NE(page, nullptr);
        if (!page) return result;
        result.title = platform::windowing::DescribeWindow(page)->text;
        result.instruction = ReadElementText(page, L"InstructionTextBlock").value_or(L"<none>");
        result.content = ReadElementText(page, L"ContentTextBlock").value_or(L"<none>");
        close(page);
        EXPECT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // get() rethrows in the test whatever the page call threw on its own thread.
        shown.get();
        return result;
    }

    static void ClickClose(HWND page) { EXPECT_TRUE(platform::xaml::ClickElement(page, L"CloseButton")); }
};

}  // namespace

TEST_F(MessagePageTest, ShowsItsTextsUnderTheInstructionAsTitleAndClosesEitherWay) {
    OwnerThread owner;
    struct Case {
        std::wstring instruction, content;
        bool closeBox;
    };
    for (const auto& [instruction, content, closeBox] : {Case{L"Saved", L"The disk is at /srv/disk.vhdx.", false},
                                                         Case{L"Nothing to add", L"", true}, Case{L"", L"", false}}) {
        SCOPED_TRACE(instruction);
        auto shown = std::async(std::launch::async, [&, instruction = instruction, content = content] {
            ShowMessagePage(owner.Window(), instruction, content);
        });
        // Both branches need a common type: naming std::function for one converts the other's
        // lambda to it.
        auto page = ReadAndClose(shown, owner.Window(),
                                 closeBox ? [](HWND window) { EXPECT_TRUE(platform::windowing::UserClose(window)); }
                                          : std::function<void(HWND)>(ClickClose));
        EXPECT_EQ(page.title, instruction);
        EXPECT_EQ(page.instruction, instruction);
        EXPECT_EQ(page.content, content);
        EXPECT_TRUE(IsWindowEnabled(owner.Window()));
    }
}

TEST_F(MessagePageTest, ErrorPageShowsCodeAndMessageUnderTheErrorInstruction) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::wstring content;
    };
    // The % signs of the first message must come out unchanged, which they would not if it were
    // used as a format string. A std::runtime_error carries no HRESULT, so the page is expected to
    // show 0x80004005, the value of E_FAIL.
    const Case cases[] = {
        {"platform error", [] { throw winrt::hresult_error(static_cast<HRESULT>(0x80070002), L"M [100%] %s"); },
         L"[0x80070002] - M [100%] %s"},
        {"standard exception", [] { throw std::runtime_error("Invalid Memory Size"); },
         L"[0x80004005] - Invalid Memory Size"},
        // The system's text stands in for a message the error does not have.
        {"error without message", [] { throw winrt::hresult_error(E_FAIL, L""); }, L"[0x80004005] - Unspecified error"},
        {"bare code of a Win32 error", [] { throw winrt::hresult_error(E_ACCESSDENIED, L""); },
         L"[0x80070005] - Access is denied."},
    };
    for (const auto& [name, raise, content] : cases) {
        SCOPED_TRACE(name);
        auto shown = std::async(std::launch::async, [&raise] {
            try {
                raise();
            } catch (...) {
                // This has to happen inside the handler: ToHResultError gets no argument and has
                // just the exception in flight to go by.
                ShowErrorPage(ToHResultError());
            }
        });
        auto page = ReadAndClose(shown, nullptr, ClickClose);
        EXPECT_EQ(page.instruction, L"Kivotos could not complete the operation");
        EXPECT_EQ(page.title, page.instruction);
        EXPECT_EQ(page.content, content);
    }
}

TEST_F(MessagePageTest, ErrorPageWithoutItsTextsRaisesInsteadOfShowingNothing) {
    platform::xaml::ScopedResourceFolder nowhere("/nonexistent/kivotos-resources");
    EXPECT_THROW(ShowErrorPage(winrt::hresult_error(E_FAIL, L"lost")), winrt::hresult_error);
    // The message page itself needs its markup: the failure reaches the caller too.
    try {
        ShowMessagePage(nullptr, L"Instruction", L"Content");
        ADD_FAILURE() << "shown without markup";
    } catch (const winrt::hresult_error& error) {
        EXPECT_EQ(error.code(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
    // A page that fails halfway must not leave its window on screen.
    for (const auto& window : platform::windowing::ListTopLevelWindows())
        EXPECT_FALSE(window.visible && window.className == ContentWindowClassName) << "a page was left open";
}
