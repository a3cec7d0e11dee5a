#pragma once
// Asking the user a question with a confirmation page over the virtual machine window.
#include <memory>
#include <utility>

#include <winrt/Windows.Foundation.h>
#include <winuser.h>

#include "support/SwallowedFailure.h"
#include "xamlhost/PagePresentation.h"

namespace confirmation_detail {

// The page's window goes with the question, also when the page could not be made or shown.
class PageWindowGuard {
public:
    explicit PageWindowGuard(HWND window) noexcept : window_(window) {}
    ~PageWindowGuard() {
        try {
            if (IsWindow(window_)) DestroyWindow(window_);
        } catch (...) {
            TraceSwallowed("destroying the page's window");
        }
    }
    PageWindowGuard(const PageWindowGuard&) = delete;
    PageWindowGuard& operator=(const PageWindowGuard&) = delete;

private:
    HWND window_;
};

}  // namespace confirmation_detail

// Shows a page of type `Page` (made with its window's handle and `arguments`, then its markup loaded) modally
// over `owner` and returns it once its window is gone, for the caller to read the answer.
// Null when no page window could be made, or when `owner` was destroyed while the question was
// open: the page ran the thread's message loop, so the quit that the destruction posted ended
// the page's loop and is posted again for the program's.
template <class Page, class... Arguments>
std::shared_ptr<Page> AskWithConfirmationPage(HWND owner, Arguments&&... arguments) {
    HWND window = CreatePageWindow(owner);
    if (!window) return nullptr;
    std::shared_ptr<Page> page;
    {
        confirmation_detail::PageWindowGuard guard(window);
        page = winrt::make<Page>(window, std::forward<Arguments>(arguments)...);
        page->InitializeComponent();
        ShowXamlDialog(window, page, owner);
    }
    if (!IsWindow(owner)) {
        PostQuitMessage(0);
        return nullptr;
    }
    return page;
}
