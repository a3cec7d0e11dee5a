#pragma once
// Type metadata that an application supplies to XAML: its types by full name ("Kivotos.AboutPage"),
// how to make one, the names and values of its enumerations, and its members, whose values are
// read and written boxed. Values of enumerations and numbers are boxed as IReference<T>.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <winrt/Windows.Foundation.h>

namespace winrt {

namespace Windows::Foundation {

// A boxed value of an enumeration or a number.
template <class T>
class IReference final : public IInspectable {
    static_assert(std::is_enum_v<T> || std::is_arithmetic_v<T>);

public:
    explicit IReference(T value) noexcept : value_(value) {}
    T Value() const noexcept { return value_; }

private:
    T value_;
};

}  // namespace Windows::Foundation

template <class T>
requires(std::is_enum_v<T> ||
         std::is_arithmetic_v<T>) std::shared_ptr<Windows::Foundation::IInspectable> box_value(T value) {
    return std::make_shared<Windows::Foundation::IReference<T>>(value);
}

// The boxed value; E_NOINTERFACE for null or a box of another type.
template <class T>
T unbox_value(const std::shared_ptr<Windows::Foundation::IInspectable>& value) {
    auto boxed = std::dynamic_pointer_cast<Windows::Foundation::IReference<T>>(value);
    if (!boxed) throw hresult_error(E_NOINTERFACE);
    return boxed->Value();
}

}  // namespace winrt

namespace winrt::Windows::UI::Xaml {

namespace Interop {

enum class TypeKind : std::int32_t { Primitive = 0, Metadata = 1, Custom = 2 };

// A type as metadata names it: the full name, and whether it is the application's own.
struct TypeName {
    hstring Name;
    TypeKind Kind = TypeKind::Custom;
};

}  // namespace Interop

namespace Markup {

class IXamlType;

class IXamlMember {
public:
    virtual ~IXamlMember() = default;
    virtual hstring Name() const = 0;
    // The type of the member's value, and the type the member belongs to.
    virtual std::shared_ptr<IXamlType> Type() const = 0;
    virtual std::shared_ptr<IXamlType> TargetType() const = 0;
    virtual bool IsReadOnly() const = 0;
    // The value of the member of `instance`, boxed as the member's type. E_INVALIDARG for an
    // instance of another type.
    virtual std::shared_ptr<Foundation::IInspectable> GetValue(
        const std::shared_ptr<Foundation::IInspectable>& instance) const = 0;
    // E_ACCESSDENIED for a read-only member.
    virtual void SetValue(const std::shared_ptr<Foundation::IInspectable>& instance,
                          const std::shared_ptr<Foundation::IInspectable>& value) const = 0;
};

class IXamlType {
public:
    virtual ~IXamlType() = default;
    virtual hstring FullName() const = 0;
    virtual Interop::TypeName UnderlyingType() const = 0;
    // The type this one derives from; null when it derives from nothing the metadata knows.
    virtual std::shared_ptr<IXamlType> BaseType() const = 0;
    virtual bool IsConstructible() const = 0;
    // A new object made without arguments and ready to use; E_NOTIMPL for a type that cannot
    // be made.
    virtual std::shared_ptr<Foundation::IInspectable> ActivateInstance() const = 0;
    // The named member, or null.
    virtual std::shared_ptr<IXamlMember> GetMember(const hstring& name) const = 0;
    // An enumeration's value from markup text: one value name, or several joined by ","
    // (their values combined). E_INVALIDARG for a name the enumeration lacks, or a type that
    // is not an enumeration.
    virtual std::shared_ptr<Foundation::IInspectable> CreateFromString(const hstring& value) const = 0;
    // An enumeration's value names and values, in declaration order; empty for other types.
    virtual std::vector<std::pair<hstring, std::int32_t>> EnumValues() const = 0;
};

class IXamlMetadataProvider {
public:
    virtual ~IXamlMetadataProvider() = default;
    // Null for a type the provider does not know.
    virtual std::shared_ptr<IXamlType> GetXamlType(const Interop::TypeName& type) const = 0;
    virtual std::shared_ptr<IXamlType> GetXamlType(const hstring& fullName) const = 0;
};

}  // namespace Markup

}  // namespace winrt::Windows::UI::Xaml
