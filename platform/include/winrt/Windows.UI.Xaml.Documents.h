/*
 * Models inline text as a tree in which runs and line breaks supply characters and spans hold
 * further inlines. AppendText flattens a subtree by walking it in order and adding to the caller's
 * string without clearing it, so several elements can share one buffer. VisitChildren exposes the
 * same nesting to code that walks the element tree.
 */
#pragma once
// Inline text: the runs, line breaks, spans and hyperlinks inside a TextBlock.
#include <functional>
#include <memory>
#include <string>

#include <winrt/impl/Event.h>
#include <winrt/impl/Windows.UI.Xaml.DependencyObject.h>

namespace winrt::Windows::UI::Xaml::Documents {

// Has its own name because it derives straight from DependencyObject; a cast of inline text to
// FrameworkElement gives null.
class TextElement : public DependencyObject {
public:
    hstring Name() const { return name_; }
    void Name(const hstring& value);
    hstring ElementName() const override { return name_; }

    // Appends the element's text as a TextBlock shows it.
    virtual void AppendText(std::wstring& text) const = 0;

protected:
    bool SetKnownValue(std::wstring_view property, const hstring& value) override;

private:
    hstring name_;
};

class Inline : public TextElement {};

class Run final : public Inline {
public:
    Run() = default;
    explicit Run(const hstring& text) : text_(text) {}

    hstring Text() const { return text_; }
    void Text(const hstring& value);
    // Passes the length explicitly, so a null character inside the text does not cut it short.
    void AppendText(std::wstring& text) const override { text.append(text_.c_str(), text_.size()); }
    std::wstring_view ContentProperty() const override { return L"Text"; }

protected:
    bool SetKnownValue(std::wstring_view property, const hstring& value) override;

private:
    hstring text_;
};

class LineBreak final : public Inline {
public:
    void AppendText(std::wstring& text) const override { text.push_back(L'\n'); }
};

class Span : public Inline {
public:
    Span() : inlines_(this) {}
    ChildCollection<Inline>& Inlines() noexcept { return inlines_; }
    const ChildCollection<Inline>& Inlines() const noexcept { return inlines_; }
    void VisitChildren(const ChildVisitor& visit) const override { inlines_.Visit(visit); }
    void AppendText(std::wstring& text) const override {
        // Recurses through nested spans in order: a Bold holding Run "a", a LineBreak and Run "b"
        // appends "a", a newline and "b". The formatting itself leaves no trace in the text.
        for (const auto& item : inlines_) item->AppendText(text);
    }
    std::wstring_view ContentProperty() const override { return L"Inlines"; }
    bool SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) override;

private:
    ChildCollection<Inline> inlines_;
};

class Bold final : public Span {};
class Italic final : public Span {};
class Underline final : public Span {};

class HyperlinkClickEventArgs {};

class Hyperlink final : public Span {
public:
    using ClickHandler =
        std::function<void(const std::shared_ptr<Hyperlink>& sender, const HyperlinkClickEventArgs& args)>;

    hstring NavigateUri() const { return navigateUri_; }
    void NavigateUri(const hstring& value);

    event_token Click(ClickHandler handler) { return click_.add(std::move(handler)); }
    void Click(event_token token) { click_.remove(token); }
    // Hands the event a weak reference, so the link must already be owned by a shared_ptr.
    event_revoker Click(auto_revoke_t, ClickHandler handler) {
        return click_.add_revocable(weak_from_this(), std::move(handler));
    }

    // What a user's click on the link does: raises Click.
    void Invoke();

protected:
    bool SetKnownValue(std::wstring_view property, const hstring& value) override;

private:
    hstring navigateUri_;
    event<ClickHandler> click_;
};

}  // namespace winrt::Windows::UI::Xaml::Documents
