#pragma once
// Pages shown modally in content windows of their own: creating the window, sizing and
// centring it, running its message loop, and the threads that show a page away from the
// caller's thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <winrt/Windows.Foundation.h>
#include <winrt/base.h>
#include <winuser.h>

#include "support/UniqueHandle.h"

// A content window styled as a page (caption and system menu, fixed size, no title yet),
// owned by `owner`; null on failure.
HWND CreatePageWindow(HWND owner);

// Puts the element into the window, sizes the window to width x height device-independent
// pixels for its DPI, centres it over `reference` (or the work area of its monitor), shows it
// and runs the thread's message loop until the quit message. Returns the quit code, or -1
// when there is no window or the content cannot be set. A dialog (WS_EX_DLGMODALFRAME) that
// Escape closed, the way its close box does, returns IDCANCEL.
int ShowXamlWindow(HWND window, int width, int height,
                   const std::shared_ptr<winrt::Windows::Foundation::IInspectable>& element, HWND reference);

// ShowXamlWindow at 480 x 320 with the caption text and icon hidden and the system menu
// trimmed to Move and Close; with an owner, the owner is disabled while the page is open and
// is enabled and activated again afterwards.
int ShowXamlDialog(HWND window, const std::shared_ptr<winrt::Windows::Foundation::IInspectable>& element, HWND owner);

// Makes the page for a page window that has just been created; the page's markup is loaded.
using PageFactory = std::function<std::shared_ptr<winrt::Windows::Foundation::IInspectable>(HWND window)>;

// The body of a page thread, run on the calling thread: prepares XAML, creates a page window
// owned by `owner`, makes the page, shows it with ShowXamlDialog and ends XAML again. A window
// that cannot be created ends it quietly. An error raised on the way ends it too, after the
// page's window is gone and the owner is enabled again, and is returned. With `result`, a page
// that was shown leaves ShowXamlDialog's result there.
std::optional<winrt::hresult_error> RunPageThread(HWND owner, const PageFactory& createPage,
                                                  int* result = nullptr) noexcept;

// Told, on the page's thread, of an error that ended it; the caller's error page.
using PageErrorReporter = std::function<void(HWND owner, const winrt::hresult_error& error)>;

// Told, on the page's thread, of ShowXamlDialog's result for a page that ended without error.
using PageResultReporter = std::function<void(int result)>;

// Runs a page on a thread of its own and returns the thread's handle, for waiting or letting
// go; an error that ends the page goes to `reportError`, whose own failures end nothing but its
// report, and the result of one that ends without to `reportResult`, when given. Raises an
// hresult_error when no thread can be started.
UniqueHandle StartPageThread(HWND owner, PageFactory createPage, PageErrorReporter reportError,
                             PageResultReporter reportResult = {});
