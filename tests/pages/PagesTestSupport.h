#pragma once
// What the page tests share: XAML started once for the process, a page run as its callers
// run it (on a thread of its own with a content window owned by `owner`), and the notice and
// error pages that the pages show over their windows.
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/xaml/Automation.h"
#include "xamlhost/PagePresentation.h"
#include "xamlhost/PageTestSupport.h"
#include "xamlhost/XamlHost.h"

namespace testing_pages {

class PageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeXamlHost(); }
};

// Makes the page (with `arguments` after its window) for a fresh page window owned by `owner`,
// runs it with ShowXamlDialog and hands back `read(page)` once the dialog has ended.
template <class Page, class Read, class... Arguments>
auto RunPageDialog(HWND owner, Read read, Arguments... arguments) {
    return std::async(std::launch::async, [owner, read, arguments...] {
        EXPECT_EQ(InitializeXamlForThread(), S_OK);
        HWND window = CreatePageWindow(owner);
        auto page = winrt::make<Page>(window, arguments...);
        page->InitializeComponent();
        ShowXamlDialog(window, page, owner);
        auto result = read(*page);
        UninitializeXamlForThread();
        return result;
    });
}

inline std::wstring WindowText(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// A notice shown over `owner`: its title (the instruction) and its content.
struct Notice {
    HWND owner = nullptr;
    HWND window = nullptr;
    std::wstring instruction;
    std::wstring content;
};

inline std::optional<Notice> WaitForNotice(HWND owner) {
    HWND window = WaitForPageWindow(owner);
    if (!window) return std::nullopt;
    auto content = platform::xaml::ReadElementText(window, L"ContentTextBlock");
    if (!content) return std::nullopt;
    return Notice{owner, window, WindowText(window), *content};
}

// Closes the notice as its user would and waits until it is gone and its owner takes input
// again.
inline void CloseNotice(const Notice& notice) {
    EXPECT_TRUE(platform::xaml::ClickElement(notice.window, L"CloseButton"));
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(notice.window); }));
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(notice.owner) || IsWindowEnabled(notice.owner); }));
}

}  // namespace testing_pages
