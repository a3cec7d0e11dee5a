/*
 * Runs a page type on its own thread, with or without waiting for it to close. The public
 * functions only pick the page type; Start and ShowAndWait share StartThreadOf and differ in what
 * they do with the thread handle.
 */
#include "pages/PageThreads.h"

#include <synchapi.h>

#include "pages/AboutPage.h"
#include "pages/MessagePage.h"
#include "pages/NewVirtualHardDiskPage.h"
#include "xamlhost/PagePresentation.h"

namespace {

template <class Page>
UniqueHandle StartThreadOf(HWND owner) {
    return StartPageThread(
        owner,
        [](HWND window) {
            auto page = winrt::make<Page>(window);
            page->InitializeComponent();
            return page;
        },
        [](HWND pageOwner, const winrt::hresult_error& error) { ShowErrorPage(pageOwner, error); });
}

template <class Page>
void Start(HWND owner) {
    // The returned handle is closed at once, which does not end the thread.
    StartThreadOf<Page>(owner);
}

template <class Page>
void ShowAndWait(HWND owner) {
    // The handle must stay open until the wait is over.
    const UniqueHandle thread = StartThreadOf<Page>(owner);
    WaitForSingleObject(thread.get(), INFINITE);
}

}  // namespace

void StartNewVirtualHardDiskPageThread(HWND owner) { Start<Kivotos::NewVirtualHardDiskPage>(owner); }
void StartAboutPageThread(HWND owner) { Start<Kivotos::AboutPage>(owner); }
void ShowNewVirtualHardDiskPage(HWND owner) { ShowAndWait<Kivotos::NewVirtualHardDiskPage>(owner); }
void ShowAboutPage(HWND owner) { ShowAndWait<Kivotos::AboutPage>(owner); }
