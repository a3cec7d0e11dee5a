/*
 * Implements the XAML metadata interfaces so that code holding only an IXamlType can ask for
 * names, make objects, look up members and convert text. A user type makes an instance through its
 * activator, a member reads a value from that instance through its getter, and an enumeration type
 * turns text into a boxed value. The setup has an order: a user type is first put in a shared_ptr,
 * its members are then built with a weak reference to it, and AddMember hands them over.
 */
#pragma once
// The building blocks of the application's type metadata: system types that are only named,
// the application's own types (made without arguments, with members read through getters),
// and enumerations with their value names and values.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <winrt/Windows.UI.Xaml.Interop.h>

namespace Kivotos {

using XamlObject = std::shared_ptr<winrt::Windows::Foundation::IInspectable>;
using winrt::Windows::UI::Xaml::Markup::IXamlMember;
using winrt::Windows::UI::Xaml::Markup::IXamlType;

// A type that the platform provides ("Windows.UI.Xaml.Controls.Page"): named, not made here.
class XamlSystemType final : public IXamlType {
public:
    explicit XamlSystemType(winrt::hstring fullName) : fullName_(std::move(fullName)) {}

    winrt::hstring FullName() const override { return fullName_; }
    winrt::Windows::UI::Xaml::Interop::TypeName UnderlyingType() const override;
    // Null here says that no base is described, not that the platform type has none.
    std::shared_ptr<IXamlType> BaseType() const override { return nullptr; }
    bool IsConstructible() const override { return false; }
    XamlObject ActivateInstance() const override;
    std::shared_ptr<IXamlMember> GetMember(const winrt::hstring&) const override { return nullptr; }
    XamlObject CreateFromString(const winrt::hstring& value) const override;
    std::vector<std::pair<winrt::hstring, std::int32_t>> EnumValues() const override { return {}; }

private:
    winrt::hstring fullName_;
};

// An enumeration described by a table of names and numbers. The table serves both directions:
// EnumValues lists it, and CreateFromString searches it from the front, so the first of two equal
// names wins.
class XamlEnumType final : public IXamlType {
public:
    using Box = std::function<XamlObject(std::int32_t value)>;
    XamlEnumType(winrt::hstring fullName, std::vector<std::pair<winrt::hstring, std::int32_t>> values, Box box)
        : fullName_(std::move(fullName)), values_(std::move(values)), box_(std::move(box)) {}

    winrt::hstring FullName() const override { return fullName_; }
    winrt::Windows::UI::Xaml::Interop::TypeName UnderlyingType() const override;
    std::shared_ptr<IXamlType> BaseType() const override { return nullptr; }
    bool IsConstructible() const override { return false; }
    XamlObject ActivateInstance() const override;
    std::shared_ptr<IXamlMember> GetMember(const winrt::hstring&) const override { return nullptr; }
    XamlObject CreateFromString(const winrt::hstring& value) const override;
    // Returns a copy in the order given to the constructor, so a caller may change it freely.
    std::vector<std::pair<winrt::hstring, std::int32_t>> EnumValues() const override { return values_; }

private:
    winrt::hstring fullName_;
    std::vector<std::pair<winrt::hstring, std::int32_t>> values_;
    // Turns the combined number into an object of the real enumeration type, which this class does
    // not know. It must be set, since CreateFromString calls it without a test.
    Box box_;
};

class XamlUserType;

// A read-only member of an application type, read through a getter that boxes its value.
class XamlUserMember final : public IXamlMember {
public:
    // Null for an instance of another type.
    using Getter = std::function<XamlObject(const XamlObject& instance)>;
    // The getter must be callable, because GetValue tests only its result. The target is the type
    // the member belongs to.
    XamlUserMember(winrt::hstring name, std::shared_ptr<IXamlType> type, std::weak_ptr<IXamlType> target, Getter getter)
        : name_(std::move(name)), type_(std::move(type)), target_(std::move(target)), getter_(std::move(getter)) {}

    winrt::hstring Name() const override { return name_; }
    std::shared_ptr<IXamlType> Type() const override { return type_; }
    // Null once the owning type has been destroyed, so a caller that keeps a member longer than
    // its type has to test the result.
    std::shared_ptr<IXamlType> TargetType() const override { return target_.lock(); }
    bool IsReadOnly() const override { return true; }
    XamlObject GetValue(const XamlObject& instance) const override;
    void SetValue(const XamlObject& instance, const XamlObject& value) const override;

private:
    winrt::hstring name_;
    // The type of the member's value, not of the object that has the member; that one is target_.
    std::shared_ptr<IXamlType> type_;
    // Weak because the target owns its members through members_: a strong pointer back would form
    // a cycle, and neither would ever be freed.
    std::weak_ptr<IXamlType> target_;
    Getter getter_;
};

// An application type put together at run time. Members are added after construction, and the map
// has no lock, so adding must be finished before other threads look members up.
class XamlUserType final : public IXamlType {
public:
    using Activator = std::function<XamlObject()>;
    // An empty activator is allowed and describes a type that can be named and searched but not
    // made.
    XamlUserType(winrt::hstring fullName, std::shared_ptr<IXamlType> base, Activator activate)
        : fullName_(std::move(fullName)), base_(std::move(base)), activate_(std::move(activate)) {}

    void AddMember(std::shared_ptr<IXamlMember> member);

    winrt::hstring FullName() const override { return fullName_; }
    winrt::Windows::UI::Xaml::Interop::TypeName UnderlyingType() const override;
    std::shared_ptr<IXamlType> BaseType() const override { return base_; }
    // Tests the same activator as ActivateInstance, so false here means that the call would throw
    // E_NOTIMPL.
    bool IsConstructible() const override { return static_cast<bool>(activate_); }
    XamlObject ActivateInstance() const override;
    std::shared_ptr<IXamlMember> GetMember(const winrt::hstring& name) const override;
    XamlObject CreateFromString(const winrt::hstring& value) const override;
    std::vector<std::pair<winrt::hstring, std::int32_t>> EnumValues() const override { return {}; }

private:
    winrt::hstring fullName_;
    // Handed out through BaseType only. GetMember does not search it, so an inherited member has
    // to be looked up on the base by the caller.
    std::shared_ptr<IXamlType> base_;
    Activator activate_;
    // Keyed by the member's name as it was when added; the key is not updated afterwards.
    std::map<std::wstring, std::shared_ptr<IXamlMember>, std::less<>> members_;
};

}  // namespace Kivotos
