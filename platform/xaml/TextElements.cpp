/*
 * Sets the properties of text elements and raises clicks on links. SetKnownValue handles string
 * properties by name, with derived classes passing names they do not know to TextElement, and
 * Span::SetObjectValue appends inline objects. A result of false means the name is unknown.
 */
#include <winrt/Windows.UI.Xaml.Documents.h>

namespace winrt::Windows::UI::Xaml::Documents {

void TextElement::Name(const hstring& value) {
    VerifyAccess();
    NotifyChanged();
    name_ = value;
}

bool TextElement::SetKnownValue(std::wstring_view property, const hstring& value) {
    if (property == L"Name") {
        Name(value);
        return true;
    }
    return false;
}

void Run::Text(const hstring& value) {
    VerifyAccess();
    NotifyChanged();
    text_ = value;
}

bool Run::SetKnownValue(std::wstring_view property, const hstring& value) {
    if (property == L"Text") {
        Text(value);
        return true;
    }
    return TextElement::SetKnownValue(property, value);
}

bool Span::SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) {
    if (property != L"Inlines") return false;
    auto item = std::dynamic_pointer_cast<Inline>(value);
    // The cast also gives null for a null value, so that is rejected too.
    if (!item) throw hresult_error(E_INVALIDARG, L"Only inline text can be placed in a span.");
    inlines_.Append(item);
    return true;
}

void Hyperlink::NavigateUri(const hstring& value) {
    VerifyAccess();
    NotifyChanged();
    navigateUri_ = value;
}

bool Hyperlink::SetKnownValue(std::wstring_view property, const hstring& value) {
    if (property == L"NavigateUri") {
        NavigateUri(value);
        return true;
    }
    return TextElement::SetKnownValue(property, value);
}

void Hyperlink::Invoke() {
    VerifyAccess();
    // Handlers receive a shared pointer to the link, so it stays alive while they run.
    auto self = std::static_pointer_cast<Hyperlink>(std::static_pointer_cast<IInspectable>(shared_from_this()));
    click_(self, HyperlinkClickEventArgs{});
}

}  // namespace winrt::Windows::UI::Xaml::Documents
