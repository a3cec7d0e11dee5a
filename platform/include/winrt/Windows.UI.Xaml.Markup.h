#pragma once
// Markup: element trees described in our own XAML files. Element tags name the element
// kinds; attributes and property elements set properties; x:Name names an element and
// x:Uid="Key" sets each property P for which the application's texts hold "Key/P".
#include <filesystem>
#include <memory>
#include <string_view>

#include <winrt/Windows.UI.Xaml.h>

namespace winrt::Windows::Foundation {

class Uri {
public:
    explicit Uri(std::wstring_view text) : text_(text) {}
    hstring AbsoluteUri() const { return text_; }
    hstring ToString() const { return text_; }

private:
    hstring text_;
};

}  // namespace winrt::Windows::Foundation

namespace winrt::Windows::UI::Xaml {

namespace Markup {

class XamlReader {
public:
    // The tree the markup text describes. Failures raise E_XAMLPARSEFAILED with the reason
    // and the line.
    static std::shared_ptr<DependencyObject> Load(std::wstring_view markup);
};

}  // namespace Markup

class Application {
public:
    // Loads the markup file named by an "ms-appx:///" address into `component`: the root
    // tag must name the component's kind (a page's markup starts with <Page>), its attributes
    // and content apply to the component itself.
    static void LoadComponent(const std::shared_ptr<DependencyObject>& component, const Foundation::Uri& uri);
};

}  // namespace winrt::Windows::UI::Xaml
