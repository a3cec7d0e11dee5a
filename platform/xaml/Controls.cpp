/*
 * Gives the controls their property setters, their lookup of properties by name, and their
 * reaction to clicks and typing. A text value goes through SetKnownValue, where a class handles
 * its own names and hands the others to its base; an object value goes through SetObjectValue in
 * the same way. Setters check the thread and ask for a refresh before they change a field, which
 * works because the refresh is queued and not run at once. Properties that hold elements share
 * ReplaceChild, which keeps parent links in step with the stored value.
 */
#include <winrt/Windows.UI.Xaml.Controls.h>

namespace winrt::Windows::UI::Xaml::Controls {

namespace {

template <class T>
std::shared_ptr<T> Expect(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) {
    // Null passes through as null, so a property can be cleared; only a non-null object of the
    // wrong type throws.
    auto typed = std::dynamic_pointer_cast<T>(value);
    if (!typed && value)
        throw hresult_error(E_INVALIDARG, hstring(L"The property " + std::wstring(property) +
                                                  L" cannot take an object of this kind."));
    return typed;
}

// Replaces an element-valued property, moving the parent link from the old value to the new.
template <class T>
void ReplaceChild(DependencyObject* owner, std::shared_ptr<T>& slot, const std::shared_ptr<T>& value) {
    owner->VerifyAccess();
    owner->NotifyChanged();
    // Without this check, setting the same element again would detach it below while it stays in
    // the slot.
    if (slot == value) return;
    // The new value is adopted first because Adopt throws when it already has another parent; the
    // slot and the old child's link are then still untouched. Values that are not elements, such
    // as boxed text, have no parent link and are just stored.
    if (auto element = std::dynamic_pointer_cast<DependencyObject>(value)) DependencyObject::Adopt(owner, element);
    if (auto old = std::dynamic_pointer_cast<DependencyObject>(slot)) DependencyObject::Adopt(nullptr, old);
    slot = value;
}

}  // namespace

void Control::IsEnabled(bool value) {
    VerifyAccess();
    NotifyChanged();
    isEnabled_ = value;
}

bool Control::SetKnownValue(std::wstring_view property, const hstring& value) {
    if (property == L"IsEnabled") {
        IsEnabled(ParseBooleanValue(property, value));
        return true;
    }
    return FrameworkElement::SetKnownValue(property, value);
}

void ContentControl::Content(const std::shared_ptr<IInspectable>& value) { ReplaceChild(this, content_, value); }

void ContentControl::VisitChildren(const ChildVisitor& visit) const {
    // Content can also be boxed text, which is no element and so is not visited.
    if (auto element = std::dynamic_pointer_cast<DependencyObject>(content_)) visit(element);
}

bool ContentControl::SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) {
    if (property != L"Content") return false;
    // Content takes objects of any kind, so there is no type check here as there is in
    // UserControl.
    Content(value);
    return true;
}

bool ContentControl::SetKnownValue(std::wstring_view property, const hstring& value) {
    if (property == L"Content") {
        Content(box_value(value));
        return true;
    }
    return Control::SetKnownValue(property, value);
}

void UserControl::Content(const std::shared_ptr<UIElement>& value) { ReplaceChild(this, content_, value); }

bool UserControl::SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) {
    if (property != L"Content") return false;
    Content(Expect<UIElement>(property, value));
    return true;
}

namespace Primitives {

// The way in for user input: a disabled button reports false and raises nothing. OnClick is the
// step that ToggleButton replaces to change its state before the event.
bool ButtonBase::Invoke() {
    VerifyAccess();
    if (!IsEnabled()) return false;
    OnClick();
    return true;
}

void ButtonBase::OnClick() { RaiseClick(); }

void ButtonBase::RaiseClick() {
    // The control has to be owned by a shared_ptr, or shared_from_this throws. This reference also
    // keeps it alive while the handlers run.
    auto self = std::static_pointer_cast<IInspectable>(shared_from_this());
    click_(self, RoutedEventArgs(self));
}

void ToggleButton::IsChecked(std::optional<bool> value) {
    VerifyAccess();
    NotifyChanged();
    // Setting the present state again raises no event.
    if (value == isChecked_) return;
    // Stored before the events, so their handlers read the new state. The null state raises
    // neither event, since an empty optional equals neither true nor false.
    isChecked_ = value;
    auto self = std::static_pointer_cast<IInspectable>(shared_from_this());
    if (value == true)
        checked_(self, RoutedEventArgs(self));
    else if (value == false)
        unchecked_(self, RoutedEventArgs(self));
}

void ToggleButton::IsThreeState(bool value) {
    VerifyAccess();
    NotifyChanged();
    isThreeState_ = value;
}

// With three states the clicks go from false to true to null and back to false. With two they
// alternate between true and false, and a null set by code goes to false.
void ToggleButton::OnClick() {
    // The state changes before Click, so Click handlers read the state the click produced.
    if (isChecked_ == true)
        IsChecked(isThreeState_ ? std::nullopt : std::optional<bool>(false));
    else if (isChecked_ == false)
        IsChecked(true);
    else
        IsChecked(false);
    RaiseClick();
}

bool ToggleButton::SetKnownValue(std::wstring_view property, const hstring& value) {
    if (property == L"IsChecked") {
        // Null has a spelling of its own, as ParseBooleanValue accepts only true and false.
        if (value == L"{x:Null}")
            IsChecked(std::nullopt);
        else
            IsChecked(ParseBooleanValue(property, value));
        return true;
    }
    if (property == L"IsThreeState") {
        IsThreeState(ParseBooleanValue(property, value));
        return true;
    }
    return ButtonBase::SetKnownValue(property, value);
}

}  // namespace Primitives

void FontIcon::Glyph(const hstring& value) {
    VerifyAccess();
    NotifyChanged();
    glyph_ = value;
}

bool FontIcon::SetKnownValue(std::wstring_view property, const hstring& value) {
    if (property == L"Glyph") {
        Glyph(value);
        return true;
    }
    return IconElement::SetKnownValue(property, value);
}

void AppBarButton::Icon(const std::shared_ptr<IconElement>& value) { ReplaceChild(this, icon_, value); }

void AppBarButton::VisitChildren(const ChildVisitor& visit) const {
    // The base's children are visited first, and the icon comes last.
    Button::VisitChildren(visit);
    if (icon_) visit(icon_);
}

bool AppBarButton::SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) {
    if (property != L"Icon") return Button::SetObjectValue(property, value);
    Icon(Expect<IconElement>(property, value));
    return true;
}

void AppBarToggleButton::Icon(const std::shared_ptr<IconElement>& value) { ReplaceChild(this, icon_, value); }

void AppBarToggleButton::VisitChildren(const ChildVisitor& visit) const {
    ToggleButton::VisitChildren(visit);
    if (icon_) visit(icon_);
}

bool AppBarToggleButton::SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) {
    if (property != L"Icon") return ToggleButton::SetObjectValue(property, value);
    Icon(Expect<IconElement>(property, value));
    return true;
}

// The text is not stored but joined from the inlines in order, so it follows changes to them.
hstring TextBlock::Text() const {
    std::wstring text;
    for (const auto& item : inlines_) item->AppendText(text);
    return hstring(text);
}

void TextBlock::Text(const hstring& value) {
    VerifyAccess();
    NotifyChanged();
    // Plain text replaces all inlines with a single run; empty text leaves none.
    inlines_.Clear();
    if (!value.empty()) inlines_.Append(std::make_shared<Documents::Run>(value));
}

bool TextBlock::SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) {
    if (property != L"Inlines") return false;
    // Objects are added to the inlines already there, so repeated calls build up the list, unlike
    // setting Text.
    inlines_.Append(Expect<Documents::Inline>(property, value));
    return true;
}

bool TextBlock::SetKnownValue(std::wstring_view property, const hstring& value) {
    if (property == L"Text") {
        Text(value);
        return true;
    }
    return FrameworkElement::SetKnownValue(property, value);
}

// Offers the new text to the BeforeTextChanging handlers before storing it. If the text is "a" and
// a handler answers Text("b") by setting "c", the inner call only records "c"; the outer call then
// stores "c" and raises TextChanged once. When handlers set several texts, the last one counts.
void TextBox::Text(const hstring& value) {
    VerifyAccess();
    NotifyChanged();
    if (changing_) {
        // Set from a BeforeTextChanging handler: this text takes the place of the pending one.
        replacement_ = value;
        return;
    }
    TextBoxBeforeTextChangingEventArgs args(value);
    changing_ = true;
    replacement_.reset();
    try {
        beforeTextChanging_(std::static_pointer_cast<TextBox>(
                                std::static_pointer_cast<IInspectable>(shared_from_this())),
                            args);
    } catch (...) {
        // If the flag stayed set after an exception, later calls would only record a replacement
        // and never change the text.
        changing_ = false;
        replacement_.reset();
        throw;
    }
    // Cleared before TextChanged is raised, so a handler there that sets Text starts a full change
    // of its own.
    changing_ = false;
    auto replacement = std::exchange(replacement_, std::nullopt);
    // Cancelling wins even over a replacement set by a handler.
    if (args.Cancel()) return;
    hstring result = replacement ? *replacement : value;
    // BeforeTextChanging has been raised by now even if the text turns out the same, but
    // TextChanged is not.
    if (result == text_) return;
    text_ = result;
    textChanged_(std::static_pointer_cast<IInspectable>(shared_from_this()), TextChangedEventArgs{});
}

void TextBox::IsReadOnly(bool value) {
    VerifyAccess();
    NotifyChanged();
    isReadOnly_ = value;
}

// Typing replaces the whole text. Disabled or read-only boxes refuse it, while code can still set
// Text on them. True means the input was taken, even if a handler then cancelled the change.
bool TextBox::TypeText(const hstring& value) {
    VerifyAccess();
    if (!IsEnabled() || isReadOnly_) return false;
    Text(value);
    return true;
}

bool TextBox::SetKnownValue(std::wstring_view property, const hstring& value) {
    if (property == L"Text") {
        Text(value);
        return true;
    }
    if (property == L"IsReadOnly") {
        IsReadOnly(ParseBooleanValue(property, value));
        return true;
    }
    return Control::SetKnownValue(property, value);
}

}  // namespace winrt::Windows::UI::Xaml::Controls
