#pragma once
// Visual elements: the theme an element asks for and the one it shows, names, and the
// handlers of routed events.
#include <cstdint>
#include <functional>
#include <memory>

#include <winrt/impl/Event.h>
#include <winrt/impl/Windows.UI.Xaml.DependencyObject.h>

namespace winrt::Windows::UI::Xaml {

enum class ElementTheme : std::int32_t { Default = 0, Light = 1, Dark = 2 };
enum class Visibility : std::int32_t { Visible = 0, Collapsed = 1 };

class RoutedEventArgs {
public:
    RoutedEventArgs() = default;
    explicit RoutedEventArgs(std::shared_ptr<IInspectable> source) : source_(std::move(source)) {}
    const std::shared_ptr<IInspectable>& OriginalSource() const noexcept { return source_; }

private:
    std::shared_ptr<IInspectable> source_;
};

using RoutedEventHandler =
    std::function<void(const std::shared_ptr<IInspectable>& sender, const RoutedEventArgs& args)>;

// A switch of the root element of an island that the host sets with the content.
struct IUIElementPrivate {
    static constexpr GUID iid = {0x8eed9bc2, 0xa58c, 0x4453, {0xaf, 0x0f, 0xa9, 0x2e, 0xe0, 0x6d, 0x03, 0x17}};
    virtual ~IUIElementPrivate() = default;
    virtual HRESULT put_TransparentBackground(bool value) = 0;
};

class UIElement : public DependencyObject, public IUIElementPrivate {
public:
    bool TransparentBackground() const noexcept { return transparentBackground_; }
    HRESULT put_TransparentBackground(bool value) override {
        transparentBackground_ = value;
        return S_OK;
    }

    Xaml::Visibility Visibility() const noexcept { return visibility_; }
    void Visibility(Xaml::Visibility value);

protected:
    bool SetKnownValue(std::wstring_view property, const hstring& value) override;

private:
    Xaml::Visibility visibility_ = Xaml::Visibility::Visible;
    bool transparentBackground_ = false;
};

class FrameworkElement : public UIElement {
public:
    hstring Name() const { return name_; }
    void Name(const hstring& value);
    hstring ElementName() const override { return name_; }

    ElementTheme RequestedTheme() const noexcept { return requestedTheme_; }
    void RequestedTheme(ElementTheme value);
    // The element's own request, else the nearest ancestor's, else the system colour scheme.
    ElementTheme ActualTheme() const;

    std::shared_ptr<DependencyObject> Parent() const { return ParentObject(); }

    // The element named `name` in this element's tree (itself included), or null.
    std::shared_ptr<DependencyObject> FindName(std::wstring_view name) const;
    // The named element as T; raises E_NOINTERFACE when it is missing or of another kind.
    template <class T>
    std::shared_ptr<T> FindName(std::wstring_view name) const {
        auto found = std::dynamic_pointer_cast<T>(FindName(name));
        if (!found)
            throw hresult_error(E_NOINTERFACE, hstring(L"The page has no element '" + std::wstring(name) +
                                                       L"' of the expected kind."));
        return found;
    }

protected:
    bool SetKnownValue(std::wstring_view property, const hstring& value) override;

private:
    hstring name_;
    ElementTheme requestedTheme_ = ElementTheme::Default;
};

class VisualTreeHelper {
public:
    static std::shared_ptr<DependencyObject> GetParent(const std::shared_ptr<DependencyObject>& element);
};

}  // namespace winrt::Windows::UI::Xaml
