/*
 * Answers the metadata questions that need more than a stored field: making objects, finding and
 * reading members, and turning text into enumeration values. What a type does not support ends in
 * an hresult_error with a fitting code, so a caller gets either a usable object or an exception.
 * The exception to this is a member lookup, which returns null for an unknown name.
 */
#include "pages/XamlTypeInfo.h"

#include <string_view>

namespace Kivotos {

using winrt::Windows::UI::Xaml::Interop::TypeKind;
using winrt::Windows::UI::Xaml::Interop::TypeName;

namespace {

[[noreturn]] void NotAnEnumeration(const winrt::hstring& type) {
    throw winrt::hresult_invalid_argument(winrt::hstring(L"The type '" + type.str() + L"' is not an enumeration."));
}

// Strips spaces only; a tab or line break stays part of the name. The result is a view into the
// caller's text and must not outlive it.
std::wstring_view Trimmed(std::wstring_view text) {
    while (!text.empty() && text.front() == L' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == L' ') text.remove_suffix(1);
    return text;
}

}  // namespace

TypeName XamlSystemType::UnderlyingType() const { return {fullName_, TypeKind::Metadata}; }

XamlObject XamlSystemType::ActivateInstance() const { throw winrt::hresult_error(E_NOTIMPL); }

XamlObject XamlSystemType::CreateFromString(const winrt::hstring&) const { NotAnEnumeration(fullName_); }

TypeName XamlEnumType::UnderlyingType() const { return {fullName_, TypeKind::Custom}; }

XamlObject XamlEnumType::ActivateInstance() const { throw winrt::hresult_error(E_NOTIMPL); }

// Reads one name or a comma-separated list and joins the numbers with OR. With A = 1 and B = 4,
// "A, B" gives the names "A" and "B", then 1 | 4 = 5, which box_ wraps. Names are case-sensitive,
// and a repeated name changes nothing.
XamlObject XamlEnumType::CreateFromString(const winrt::hstring& value) const {
    std::wstring_view rest = value;
    std::int32_t combined = 0;
    for (;;) {
        auto comma = rest.find(L',');
        // Without a comma the count is npos, so substr takes all that is left.
        auto name = Trimmed(rest.substr(0, comma));
        bool found = false;
        for (const auto& [valueName, number] : values_)
            if (valueName == name) {
                combined |= number;
                found = true;
                break;
            }
        // An empty piece is looked up like any other, so empty text or a trailing comma ends here
        // unless the enumeration has an empty name.
        if (!found)
            throw winrt::hresult_invalid_argument(
                winrt::hstring(L"'" + std::wstring(name) + L"' is not a value of " + fullName_.str() + L"."));
        if (comma == std::wstring_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return box_(combined);
}

XamlObject XamlUserMember::GetValue(const XamlObject& instance) const {
    // The getter is not called for a null instance; its own null result means that the instance is
    // of another type.
    auto value = instance ? getter_(instance) : nullptr;
    if (!value)
        throw winrt::hresult_invalid_argument(winrt::hstring(L"The object has no member '" + name_.str() + L"'."));
    return value;
}

void XamlUserMember::SetValue(const XamlObject&, const XamlObject&) const {
    throw winrt::hresult_error(E_ACCESSDENIED, winrt::hstring(L"The member '" + name_.str() + L"' is read-only."));
}

void XamlUserType::AddMember(std::shared_ptr<IXamlMember> member) {
    // A later member with the same name replaces the earlier one. std::move is only a cast, so the
    // name is still read from a filled pointer.
    members_[member->Name().str()] = std::move(member);
}

TypeName XamlUserType::UnderlyingType() const { return {fullName_, TypeKind::Custom}; }

XamlObject XamlUserType::ActivateInstance() const {
    if (!activate_) throw winrt::hresult_error(E_NOTIMPL);
    return activate_();
}

std::shared_ptr<IXamlMember> XamlUserType::GetMember(const winrt::hstring& name) const {
    // The map's std::less<> allows a search by view, without building a std::wstring first.
    auto found = members_.find(std::wstring_view(name));
    return found == members_.end() ? nullptr : found->second;
}

XamlObject XamlUserType::CreateFromString(const winrt::hstring&) const { NotAnEnumeration(fullName_); }

}  // namespace Kivotos
