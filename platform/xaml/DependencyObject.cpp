/*
 * Holds what the elements have in common: the thread they belong to, values set by name, and the
 * link to a parent. SetValue first offers a value to the class through SetKnownValue and keeps it
 * as plain text only if no class claims the name.
 */
#include <winrt/impl/Windows.UI.Xaml.DependencyObject.h>

#include <cwctype>

#include "xaml/TreeObserver.h"

namespace winrt::Windows::UI::Xaml {

namespace {

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

}  // namespace

DependencyObject::DependencyObject() : thread_(std::this_thread::get_id()) {}

void DependencyObject::VerifyAccess() const {
    if (!HasThreadAccess())
        throw hresult_error(RPC_E_WRONG_THREAD,
                            L"The application called an interface that was marshalled for a different thread.");
}

void DependencyObject::NotifyChanged() const noexcept { platform::xaml::RefreshIslandsOfThisThread(); }

void DependencyObject::SetValue(std::wstring_view property, const hstring& value) {
    VerifyAccess();
    NotifyChanged();
    // A claimed value is not put among the plain values, so ReadPlainValue does not find it there.
    if (SetKnownValue(property, value)) return;
    plainValues_.insert_or_assign(std::wstring(property), value);
}

hstring DependencyObject::ReadPlainValue(std::wstring_view property) const {
    auto found = plainValues_.find(property);
    // A property that was never set reads the same as one set to empty text.
    return found == plainValues_.end() ? hstring() : found->second;
}

// Sets the child's parent, or clears it when the parent is null. The link is weak, so a parent
// that has been destroyed counts as none, and adopting again under the same parent is allowed. The
// parent must already be owned by a shared_ptr, which rules out calls from its constructor.
void DependencyObject::Adopt(DependencyObject* parent, const std::shared_ptr<DependencyObject>& child) {
    if (!child) return;
    if (parent) {
        auto current = child->parent_.lock();
        if (current && current.get() != parent)
            throw hresult_error(E_INVALIDARG, L"Element is already the child of another element.");
        if (parent == child.get()) throw hresult_error(E_INVALIDARG, L"An element cannot be its own child.");
        child->parent_ = std::static_pointer_cast<DependencyObject>(
            std::static_pointer_cast<IInspectable>(parent->shared_from_this()));
    } else {
        child->parent_.reset();
    }
}

// Case does not matter but the rest must match: "TRUE" is accepted, while "1" or " true" throws.
bool ParseBooleanValue(std::wstring_view property, const hstring& value) {
    if (EqualsIgnoringCase(value, L"True")) return true;
    if (EqualsIgnoringCase(value, L"False")) return false;
    throw hresult_error(E_INVALIDARG, hstring(L"The value '" + value.str() + L"' is not a boolean for " +
                                              std::wstring(property) + L"."));
}

}  // namespace winrt::Windows::UI::Xaml
