#pragma once
// The base of every element: thread affinity, the parent link of the element tree, and the
// values that markup and resource texts set by property name.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <winrt/Windows.Foundation.h>

namespace winrt {

namespace Windows::Foundation {

// A boxed string, as markup and resource texts give property values.
class IReferenceString final : public IInspectable {
public:
    explicit IReferenceString(hstring value) : value_(std::move(value)) {}
    const hstring& Value() const noexcept { return value_; }

private:
    hstring value_;
};

}  // namespace Windows::Foundation

inline std::shared_ptr<Windows::Foundation::IInspectable> box_value(const hstring& value) {
    return std::make_shared<Windows::Foundation::IReferenceString>(value);
}

// The boxed string's text; empty for null or for an object that is not a boxed string.
inline hstring unbox_string(const std::shared_ptr<Windows::Foundation::IInspectable>& value) {
    auto text = std::dynamic_pointer_cast<Windows::Foundation::IReferenceString>(value);
    return text ? text->Value() : hstring();
}

}  // namespace winrt

namespace winrt::Windows::UI::Xaml {

using Windows::Foundation::IInspectable;

class DependencyObject : public IInspectable {
public:
    using ChildVisitor = std::function<void(const std::shared_ptr<DependencyObject>&)>;

    // Sets a property from its text form, as markup attributes and x:Uid texts do. Properties
    // the element does not know are kept as plain values (layout and style values that only a
    // presenter reads). A text that the property cannot take raises E_INVALIDARG.
    void SetValue(std::wstring_view property, const hstring& value);
    // The text of a plain value, or empty when it was never set.
    hstring ReadPlainValue(std::wstring_view property) const;

    // Sets an object-valued property, as property elements and content in markup do;
    // collection properties append. False when the element has no such property.
    virtual bool SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) {
        return false;
    }
    // The property that child elements and text in markup go to; empty when there is none.
    virtual std::wstring_view ContentProperty() const { return {}; }

    // The x:Name of the element, empty when it has none.
    virtual hstring ElementName() const { return {}; }

    // Visits the direct children of the element tree (content, children, inlines).
    virtual void VisitChildren(const ChildVisitor& visit) const {}

    // The element this one is a child of, if any.
    std::shared_ptr<DependencyObject> ParentObject() const { return parent_.lock(); }

    // True on the thread that created the object. Elements may be used only there.
    bool HasThreadAccess() const noexcept { return std::this_thread::get_id() == thread_; }
    // Raises RPC_E_WRONG_THREAD on any other thread.
    void VerifyAccess() const;
    // Tells whoever draws the element trees of this thread that one of them changed.
    void NotifyChanged() const noexcept;

    // Links `child` below `parent` (null detaches it). An element has at most one parent.
    static void Adopt(DependencyObject* parent, const std::shared_ptr<DependencyObject>& child);

protected:
    DependencyObject();
    // Returns true when the element knows the property and took the value.
    virtual bool SetKnownValue(std::wstring_view property, const hstring& value) { return false; }

private:
    std::thread::id thread_;
    std::weak_ptr<DependencyObject> parent_;
    std::map<std::wstring, hstring, std::less<>> plainValues_;
};

// Text forms of property values.
bool ParseBooleanValue(std::wstring_view property, const hstring& value);

// Children owned by an element and linked below it.
template <class T>
class ChildCollection {
public:
    explicit ChildCollection(DependencyObject* owner) : owner_(owner) {}

    void Append(const std::shared_ptr<T>& child) {
        owner_->VerifyAccess();
        owner_->NotifyChanged();
        if (!child) throw hresult_error(E_INVALIDARG, L"A collection of elements cannot hold null.");
        DependencyObject::Adopt(owner_, child);
        items_.push_back(child);
    }
    void RemoveAt(std::uint32_t index) {
        owner_->VerifyAccess();
        owner_->NotifyChanged();
        if (index >= items_.size()) throw hresult_error(E_BOUNDS);
        DependencyObject::Adopt(nullptr, items_[index]);
        items_.erase(items_.begin() + index);
    }
    void Clear() {
        owner_->VerifyAccess();
        owner_->NotifyChanged();
        for (const auto& item : items_) DependencyObject::Adopt(nullptr, item);
        items_.clear();
    }
    std::uint32_t Size() const noexcept { return static_cast<std::uint32_t>(items_.size()); }
    std::shared_ptr<T> GetAt(std::uint32_t index) const {
        if (index >= items_.size()) throw hresult_error(E_BOUNDS);
        return items_[index];
    }
    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }

    void Visit(const DependencyObject::ChildVisitor& visit) const {
        for (const auto& item : items_) visit(item);
    }

private:
    DependencyObject* owner_;
    std::vector<std::shared_ptr<T>> items_;
};

}  // namespace winrt::Windows::UI::Xaml
