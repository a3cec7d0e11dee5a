#pragma once
// What a person's click or typing does to an element, whoever relays it: the virtual user and
// the on-screen presenter both come through here, on the element's own thread.
#include <memory>

#include <winrt/Windows.UI.Xaml.h>

namespace platform::xaml {

// Clicks a button, toggle button, hyperlink button or hyperlink. False when the element is
// none of these or takes no input now.
bool InvokeElement(const std::shared_ptr<winrt::Windows::UI::Xaml::DependencyObject>& element);

}  // namespace platform::xaml
