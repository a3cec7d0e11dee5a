#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "pages/AboutPage.h"
#include "pages/PageThreads.h"
#include "pages/PagesTestSupport.h"
#include "platform/testing/HostCallLog.h"
#include "support/Text.h"
#include "xamlhost/LocalizedStrings.h"

namespace {

using namespace testing_pages;

class AboutPageTest : public PageTest {
protected:
    // No browser opens on the test machine; the shell call is still made and recorded.
    void SetUp() override { setenv("KIVOTOS_HOST_OPENER", "none", 1); }
    // The environment belongs to the whole process, so the setting must not reach later tests.
    void TearDown() override { unsetenv("KIVOTOS_HOST_OPENER"); }
};

std::filesystem::path ExecutableFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

}  // namespace

TEST_F(AboutPageTest, ShowsTheVersionAndOpensTheProjectPageAsOftenAsAsked) {
    OwnerThread owner;
    StartAboutPageThread(owner.Window());
    HWND page = WaitForPageWindow(owner.Window());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(WindowText(page), GetLocalizedStringOrKey(L"AboutPage/GridTitleTextBlock/Text").str());
    EXPECT_EQ(platform::xaml::ReadElementText(page, L"VersionText"), L"Kivotos 1.2 Update 4 (1.2.803.0)");

    // Drops calls recorded earlier, so that the count below is that of the two clicks.
    platform::host::ClearReceivedCalls();
    EXPECT_TRUE(platform::xaml::ClickElement(page, L"ProjectPageButton"));
    EXPECT_TRUE(platform::xaml::ClickElement(page, L"ProjectPageButton"));
    auto calls = platform::host::ReceivedCalls("ShellExecuteExW");
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.arguments["verb"], "open");
        EXPECT_EQ(call.arguments["show"], SW_SHOWNORMAL);
        EXPECT_EQ(call.arguments["file"], "file://" + ExecutableFolder().string() + "/README.md");
    }
    EXPECT_TRUE(std::filesystem::exists(ExecutableFolder() / "README.md")) << "the project page ships beside us";
    EXPECT_TRUE(std::filesystem::exists(ExecutableFolder() / "doc" / "ConfigurationReference.html"));
    EXPECT_TRUE(IsWindow(page)) << "the about page stays open";

    EXPECT_TRUE(platform::xaml::ClickElement(page, L"CloseButton"));
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(page); }));
    EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(owner.Window()) != FALSE; }));
}

TEST_F(AboutPageTest, ShowAboutPageReturnsOnceThePageHasClosed) {
    OwnerThread owner;
    auto shown = std::async(std::launch::async, [&] { ShowAboutPage(owner.Window()); });
    HWND page = WaitForPageWindow(owner.Window());
    ASSERT_NE(page, nullptr);
    // Still waiting after 50 ms shows that the call blocks while the page is open.
    EXPECT_EQ(shown.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_TRUE(platform::windowing::UserClose(page));
    // Waits for ShowAboutPage to return, so the window check after it needs no polling.
    shown.get();
    EXPECT_FALSE(IsWindow(page));
}
