/*
 * Places child objects into panels, grids and borders by property name. SetObjectValue returns
 * false for an unknown property and throws for an object of the wrong kind.
 */
#include <winrt/impl/Windows.UI.Xaml.Controls.Panels.h>

namespace winrt::Windows::UI::Xaml::Controls {

namespace {

// Null passes through as null; only a real object of another type is an error.
template <class T>
std::shared_ptr<T> Expect(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) {
    auto typed = std::dynamic_pointer_cast<T>(value);
    if (!typed && value)
        throw hresult_error(E_INVALIDARG, hstring(L"The property " + std::wstring(property) +
                                                  L" cannot take an object of this kind."));
    return typed;
}

}  // namespace

bool Panel::SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) {
    if (property != L"Children") return false;
    children_.Append(Expect<UIElement>(property, value));
    return true;
}

bool Grid::SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) {
    if (property == L"RowDefinitions") {
        rows_.Append(Expect<RowDefinition>(property, value));
        return true;
    }
    if (property == L"ColumnDefinitions") {
        columns_.Append(Expect<ColumnDefinition>(property, value));
        return true;
    }
    // Names other than the two definition lists fall through to Panel, which takes Children.
    return Panel::SetObjectValue(property, value);
}

void Border::Child(const std::shared_ptr<UIElement>& value) {
    VerifyAccess();
    NotifyChanged();
    if (value == child_) return;
    // The new child is adopted first: should Adopt throw, child_ still holds the old one, which
    // has not been released.
    Adopt(this, value);
    if (child_) Adopt(nullptr, child_);
    child_ = value;
}

bool Border::SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) {
    if (property != L"Child") return false;
    Child(Expect<UIElement>(property, value));
    return true;
}

}  // namespace winrt::Windows::UI::Xaml::Controls
