#pragma once
// What the virtual user and the tests do to the pages as a person would: find the page of a
// window, click a named element, type into a text box, read what an element shows. Each
// call may come from any thread; the work runs on the thread of the window (through its
// dispatcher queue) and the call waits for it. An error raised by a page's handler comes back
// to the caller.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <windef.h>
#include <winrt/Windows.UI.Xaml.h>

namespace platform::xaml {

// Runs `action` with the content of the island that `window` (a host window or its island
// window) shows, on that window's thread. False when the window hosts no island or its thread
// no longer runs XAML.
bool WithWindowContent(HWND window,
                       const std::function<void(const std::shared_ptr<winrt::Windows::UI::Xaml::UIElement>&)>& action);

// Clicks the named button, toggle button, hyperlink button or hyperlink of the window's page:
// a toggle flips its state first, then the Click handlers run. False when there is no such
// enabled element.
bool ClickElement(HWND window, std::wstring_view name);

// Replaces the whole text of the named text box as typing or pasting would (the box's filter
// sees the change). False when there is no such box or it takes no input.
bool TypeIntoElement(HWND window, std::wstring_view name, std::wstring_view text);

// The text the named element shows: a text block, run, text box or the string content of a
// button. Empty when there is no such element.
std::optional<std::wstring> ReadElementText(HWND window, std::wstring_view name);

// The checked state of the named toggle button.
std::optional<bool> ReadElementChecked(HWND window, std::wstring_view name);

}  // namespace platform::xaml
