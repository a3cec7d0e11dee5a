#include <winrt/Windows.UI.Xaml.h>

#include "windowing/ColorScheme.h"

namespace winrt::Windows::UI::Xaml {

namespace {

// Matching is exact, case included; any other string throws.
ElementTheme ParseElementTheme(const hstring& value) {
    if (value == L"Default") return ElementTheme::Default;
    if (value == L"Light") return ElementTheme::Light;
    if (value == L"Dark") return ElementTheme::Dark;
    throw hresult_error(E_INVALIDARG, hstring(L"The value '" + value.str() + L"' is not an element theme."));
}

std::shared_ptr<DependencyObject> FindIn(const std::shared_ptr<DependencyObject>& element, std::wstring_view name) {
    if (!element) return nullptr;
    if (element->ElementName() == name) return element;
    std::shared_ptr<DependencyObject> found;
    element->VisitChildren([&](const std::shared_ptr<DependencyObject>& child) {
        // The visit has no way to stop early here, so after a hit the remaining children are
        // passed without a search. The first match in depth-first order wins, parent before child.
        if (!found) found = FindIn(child, name);
    });
    return found;
}

}  // namespace

void UIElement::Visibility(Xaml::Visibility value) {
    VerifyAccess();
    // The report can precede the store because, as TreeObserver.h describes, the observer is
    // called later from the dispatcher queue.
    NotifyChanged();
    visibility_ = value;
}

bool UIElement::SetKnownValue(std::wstring_view property, const hstring& value) {
    if (property == L"Visibility") {
        if (value == L"Visible")
            Visibility(Xaml::Visibility::Visible);
        else if (value == L"Collapsed")
            Visibility(Xaml::Visibility::Collapsed);
        else
            throw hresult_error(E_INVALIDARG, hstring(L"The value '" + value.str() + L"' is not a visibility."));
        return true;
    }
    return false;
}

void FrameworkElement::Name(const hstring& value) {
    VerifyAccess();
    NotifyChanged();
    name_ = value;
}

void FrameworkElement::RequestedTheme(ElementTheme value) {
    VerifyAccess();
    NotifyChanged();
    requestedTheme_ = value;
}

ElementTheme FrameworkElement::ActualTheme() const {
    if (requestedTheme_ != ElementTheme::Default) return requestedTheme_;
    // The nearest explicit theme wins: a Default button in a Dark grid on a Light page is Dark.
    // Ancestors that are not framework elements are passed over.
    for (auto ancestor = ParentObject(); ancestor; ancestor = ancestor->ParentObject()) {
        if (auto element = std::dynamic_pointer_cast<FrameworkElement>(ancestor);
            element && element->requestedTheme_ != ElementTheme::Default)
            return element->requestedTheme_;
    }
    // No element chose a theme, so the color scheme decides; the result is Light or Dark, not
    // Default.
    return platform::windowing::GetColorScheme() == platform::windowing::ColorScheme::Dark ? ElementTheme::Dark
                                                                                           : ElementTheme::Light;
}

std::shared_ptr<DependencyObject> FrameworkElement::FindName(std::wstring_view name) const {
    // An empty name would otherwise match the first element whose own name is empty.
    if (name.empty()) return nullptr;
    auto self = std::const_pointer_cast<FrameworkElement>(
        std::static_pointer_cast<const FrameworkElement>(shared_from_this()));
    return FindIn(self, name);
}

bool FrameworkElement::SetKnownValue(std::wstring_view property, const hstring& value) {
    if (property == L"Name") {
        Name(value);
        return true;
    }
    if (property == L"RequestedTheme") {
        RequestedTheme(ParseElementTheme(value));
        return true;
    }
    return UIElement::SetKnownValue(property, value);
}

std::shared_ptr<DependencyObject> VisualTreeHelper::GetParent(const std::shared_ptr<DependencyObject>& element) {
    return element ? element->ParentObject() : nullptr;
}

}  // namespace winrt::Windows::UI::Xaml
