#pragma once
// Connecting a page's named elements to its handlers. Every handler holds the page only
// weakly: a click that arrives after the page was released does nothing.
#include <memory>
#include <string_view>

#include <winrt/Windows.UI.Xaml.Controls.h>
#include <winuser.h>

#include "xamlhost/LocalizedStrings.h"

namespace Kivotos {

// Calls `handler(page)` on every click of the named button while the page lives.
template <class Page, class Handler>
winrt::event_revoker OnClick(Page& page, std::wstring_view name, Handler handler) {
    auto button = page.template FindName<winrt::Windows::UI::Xaml::Controls::Primitives::ButtonBase>(name);
    return button->Click(winrt::auto_revoke, [weak = page.get_weak(), handler](auto&&, auto&&) {
        if (auto self = weak.get()) handler(*self);
    });
}

// The title of a page's host window: the text of "<page>/GridTitleTextBlock/Text".
inline void SetPageWindowTitle(HWND window, const wchar_t* key) {
    if (window) SetWindowTextW(window, GetLocalizedStringOrKey(key).c_str());
}

}  // namespace Kivotos
