/*
 * Declares the controls of an element tree in layers: Control adds the enabled flag,
 * ContentControl the content, ButtonBase the click event and ToggleButton a checked state.
 * Properties come in by name, as text through SetKnownValue or as an object through
 * SetObjectValue, while ContentProperty names the one that a class treats as its content. Child
 * elements go out through VisitChildren, so a class that stores a child has to report it there.
 * User input enters through ButtonBase::Invoke and TextBox::TypeText, and handlers are added and
 * removed by token.
 */
#pragma once
// Controls: text, buttons, toggle buttons, text boxes, icons and pages.
#include <functional>
#include <memory>
#include <optional>

#include <winrt/Windows.UI.Xaml.Documents.h>
#include <winrt/Windows.UI.Xaml.h>
#include <winrt/impl/Windows.UI.Xaml.Controls.Panels.h>

namespace winrt::Windows::UI::Xaml::Controls {

class Control : public FrameworkElement {
public:
    // Answers from this control's own flag alone; a disabled ancestor is not consulted here.
    bool IsEnabled() const noexcept { return isEnabled_; }
    void IsEnabled(bool value);

protected:
    bool SetKnownValue(std::wstring_view property, const hstring& value) override;

private:
    bool isEnabled_ = true;
};

class ContentControl : public Control {
public:
    // A boxed string or an element.
    std::shared_ptr<IInspectable> Content() const { return content_; }
    void Content(const std::shared_ptr<IInspectable>& value);

    void VisitChildren(const ChildVisitor& visit) const override;
    std::wstring_view ContentProperty() const override { return L"Content"; }
    bool SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) override;

protected:
    bool SetKnownValue(std::wstring_view property, const hstring& value) override;

private:
    // Held as the root object type because a boxed string is allowed. Code that needs an element
    // has to cast, and be ready for null when the content is text or unset.
    std::shared_ptr<IInspectable> content_;
};

// Unlike ContentControl, this takes an element and not a boxed string, so its content can be used
// without a cast.
class UserControl : public Control {
public:
    std::shared_ptr<UIElement> Content() const { return content_; }
    void Content(const std::shared_ptr<UIElement>& value);

    void VisitChildren(const ChildVisitor& visit) const override {
        // A control without content reports no child, so a visitor is not handed a null pointer
        // from here.
        if (content_) visit(content_);
    }
    std::wstring_view ContentProperty() const override { return L"Content"; }
    bool SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) override;

private:
    std::shared_ptr<UIElement> content_;
};

// Left open for derivation, unlike ScrollViewer, so that an application's pages can use it as
// their base class.
class Page : public UserControl {};

class ScrollViewer final : public ContentControl {};

namespace Primitives {

class ButtonBase : public ContentControl {
public:
    event_token Click(RoutedEventHandler handler) { return click_.add(std::move(handler)); }
    void Click(event_token token) { click_.remove(token); }
    // The event gets a weak reference to the button, not an owning one. The button must already be
    // held by a shared_ptr, because weak_from_this is empty before that.
    event_revoker Click(auto_revoke_t, RoutedEventHandler handler) {
        return click_.add_revocable(weak_from_this(), std::move(handler));
    }

    // What a user's click does: nothing on a disabled control, else the control's own
    // reaction (a toggle flips first) and then Click. Returns whether it was clicked.
    bool Invoke();

protected:
    // The step that a derived control replaces to react before its handlers run. click_ is
    // private, so an override cannot raise it directly; RaiseClick is there for it to call.
    virtual void OnClick();
    void RaiseClick();

private:
    event<RoutedEventHandler> click_;
};

class ToggleButton : public ButtonBase {
public:
    // Has three answers: true, false, and empty for neither. Compare the value instead of testing
    // the optional: an unchecked button returns an optional that holds false, and `if
    // (IsChecked())` takes that as true because a value is present.
    std::optional<bool> IsChecked() const noexcept { return isChecked_; }
    void IsChecked(std::optional<bool> value);
    bool IsThreeState() const noexcept { return isThreeState_; }
    void IsThreeState(bool value);

    // Checked and Unchecked cover the two definite states; no event is declared here for the empty
    // one.
    event_token Checked(RoutedEventHandler handler) { return checked_.add(std::move(handler)); }
    void Checked(event_token token) { checked_.remove(token); }
    event_token Unchecked(RoutedEventHandler handler) { return unchecked_.add(std::move(handler)); }
    void Unchecked(event_token token) { unchecked_.remove(token); }

protected:
    void OnClick() override;
    bool SetKnownValue(std::wstring_view property, const hstring& value) override;

private:
    // Starts as a held false, so a new button is unchecked and not in the empty third state.
    std::optional<bool> isChecked_ = false;
    bool isThreeState_ = false;
    event<RoutedEventHandler> checked_;
    event<RoutedEventHandler> unchecked_;
};

}  // namespace Primitives

class Button : public Primitives::ButtonBase {};

class HyperlinkButton final : public Primitives::ButtonBase {
public:
    // Looked up by property name on every call, as this class keeps no field for it.
    hstring NavigateUri() const { return ReadPlainValue(L"NavigateUri"); }
};

class IconElement : public FrameworkElement {};

class FontIcon final : public IconElement {
public:
    hstring Glyph() const { return glyph_; }
    void Glyph(const hstring& value);

protected:
    bool SetKnownValue(std::wstring_view property, const hstring& value) override;

private:
    hstring glyph_;
};

class SymbolIcon final : public IconElement {};

// The label and icon that command bar buttons share.
class AppBarButton final : public Button {
public:
    hstring Label() const { return ReadPlainValue(L"Label"); }
    std::shared_ptr<IconElement> Icon() const { return icon_; }
    void Icon(const std::shared_ptr<IconElement>& value);

    // The icon is a second child beside the inherited Content. An override that left out the base
    // class's part would hide that content from tree walks.
    void VisitChildren(const ChildVisitor& visit) const override;
    bool SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) override;

private:
    std::shared_ptr<IconElement> icon_;
};

// Derives from ToggleButton and not from Button, so try_as<Button> gives null for it. Code that
// handles both kinds of command bar button has to go through ButtonBase, and reach Label and Icon
// on each class separately.
class AppBarToggleButton final : public Primitives::ToggleButton {
public:
    hstring Label() const { return ReadPlainValue(L"Label"); }
    std::shared_ptr<IconElement> Icon() const { return icon_; }
    void Icon(const std::shared_ptr<IconElement>& value);

    void VisitChildren(const ChildVisitor& visit) const override;
    bool SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) override;

private:
    std::shared_ptr<IconElement> icon_;
};

class TextBlock final : public FrameworkElement {
public:
    // The collection keeps to its owner through the pointer passed here. It is a member, so it
    // does not outlive the block, and runtime objects cannot be copied, so no copy can carry a
    // pointer to another block.
    TextBlock() : inlines_(this) {}

    // The text of all inlines; setting it replaces them with one run.
    hstring Text() const;
    void Text(const hstring& value);
    ChildCollection<Documents::Inline>& Inlines() noexcept { return inlines_; }
    const ChildCollection<Documents::Inline>& Inlines() const noexcept { return inlines_; }

    void VisitChildren(const ChildVisitor& visit) const override { inlines_.Visit(visit); }
    std::wstring_view ContentProperty() const override { return L"Inlines"; }
    bool SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) override;

protected:
    bool SetKnownValue(std::wstring_view property, const hstring& value) override;

private:
    ChildCollection<Documents::Inline> inlines_;
};

class TextBox;

// Carries the proposed text to the handlers and their verdict back. If a box holds "12" and typing
// would make it "12a", NewText is "12a", and Cancel(true) leaves "12".
class TextBoxBeforeTextChangingEventArgs {
public:
    explicit TextBoxBeforeTextChangingEventArgs(hstring newText) : newText_(std::move(newText)) {}
    const hstring& NewText() const noexcept { return newText_; }
    bool Cancel() const noexcept { return cancel_; }
    // Refuses the change: the box keeps the text it had.
    void Cancel(bool value) const noexcept { cancel_ = value; }

private:
    hstring newText_;
    // Mutable because handlers receive the arguments by const reference and still have to be able
    // to answer through them.
    mutable bool cancel_ = false;
};

// Holds nothing: a handler reads the new text from the sender, which arrives as IInspectable and
// must be cast to TextBox first.
class TextChangedEventArgs {};

class TextBox final : public Control {
public:
    using BeforeTextChangingHandler =
        std::function<void(const std::shared_ptr<TextBox>& sender, const TextBoxBeforeTextChangingEventArgs& args)>;
    using TextChangedHandler =
        std::function<void(const std::shared_ptr<IInspectable>& sender, const TextChangedEventArgs& args)>;

    hstring Text() const { return text_; }
    // Every change, typed or set, first passes BeforeTextChanging; a handler may cancel it or
    // set another text in its place.
    void Text(const hstring& value);
    bool IsReadOnly() const noexcept { return isReadOnly_; }
    void IsReadOnly(bool value);

    event_token BeforeTextChanging(BeforeTextChangingHandler handler) {
        return beforeTextChanging_.add(std::move(handler));
    }
    void BeforeTextChanging(event_token token) { beforeTextChanging_.remove(token); }
    event_revoker BeforeTextChanging(auto_revoke_t, BeforeTextChangingHandler handler) {
        return beforeTextChanging_.add_revocable(weak_from_this(), std::move(handler));
    }
    event_token TextChanged(TextChangedHandler handler) { return textChanged_.add(std::move(handler)); }
    void TextChanged(event_token token) { textChanged_.remove(token); }

    // What typing or pasting does when it leaves `value` as the whole text: nothing on a
    // disabled or read-only box. Returns whether the box took input.
    bool TypeText(const hstring& value);

protected:
    bool SetKnownValue(std::wstring_view property, const hstring& value) override;

private:
    hstring text_;
    bool isReadOnly_ = false;
    bool changing_ = false;
    // Optional, so that an empty string can be told apart from no replacement at all.
    std::optional<hstring> replacement_;
    event<BeforeTextChangingHandler> beforeTextChanging_;
    event<TextChangedHandler> textChanged_;
};

}  // namespace winrt::Windows::UI::Xaml::Controls
