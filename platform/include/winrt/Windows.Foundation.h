#pragma once
// Reference-counted runtime objects: every element, page and host object is held by
// std::shared_ptr, queried for its interfaces with as/try_as, and referred to weakly with
// weak_ref, so that event handlers can outlive the page they belong to without keeping it.
#include <memory>
#include <utility>

#include <winrt/base.h>

namespace winrt {

namespace Windows::Foundation {

// The root of every runtime object.
class IInspectable : public std::enable_shared_from_this<IInspectable> {
public:
    virtual ~IInspectable() = default;

protected:
    IInspectable() = default;
    IInspectable(const IInspectable&) = delete;
    IInspectable& operator=(const IInspectable&) = delete;
};

}  // namespace Windows::Foundation

inline void check_hresult(HRESULT code) {
    if (FAILED(code)) throw hresult_error(code);
}

// A weak reference: get() gives the object while someone else still holds it, else null.
template <class T>
class weak_ref {
public:
    weak_ref() noexcept = default;
    weak_ref(std::nullptr_t) noexcept {}
    weak_ref(const std::shared_ptr<T>& object) noexcept : object_(object) {}

    std::shared_ptr<T> get() const noexcept { return object_.lock(); }
    explicit operator bool() const noexcept { return !object_.expired(); }

private:
    std::weak_ptr<T> object_;
};

template <class T>
weak_ref<T> make_weak(const std::shared_ptr<T>& object) noexcept {
    return weak_ref<T>(object);
}

template <class T, class... Args>
std::shared_ptr<T> make(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
}

// The object as interface or class To, or null when it is not one.
template <class To, class From>
std::shared_ptr<To> try_as(const std::shared_ptr<From>& object) noexcept {
    return std::dynamic_pointer_cast<To>(object);
}

// The object as interface or class To; E_NOINTERFACE when it is not one.
template <class To, class From>
std::shared_ptr<To> as(const std::shared_ptr<From>& object) {
    auto result = std::dynamic_pointer_cast<To>(object);
    if (!result) throw hresult_error(E_NOINTERFACE);
    return result;
}

// The base of an implementation type (a page): gives it typed strong and weak references
// to itself. Neither may be taken in the constructor, before an owner holds the object.
template <class Derived, class Base>
class implements : public Base {
public:
    using Base::Base;

    weak_ref<Derived> get_weak() { return weak_ref<Derived>(get_strong()); }
    std::shared_ptr<Derived> get_strong() {
        return std::static_pointer_cast<Derived>(
            std::static_pointer_cast<Base>(this->Windows::Foundation::IInspectable::shared_from_this()));
    }
};

// Objects across plain pointers (window properties, creation parameters), as the platform
// passes them: get_abi lends the object's pointer; detach_abi gives the pointer together with
// one reference, which attach_abi takes back; copy_from_abi gives a new reference from a
// pointer that someone else keeps alive.
void* detach_abi_reference(const std::shared_ptr<Windows::Foundation::IInspectable>& object);
std::shared_ptr<Windows::Foundation::IInspectable> attach_abi_reference(void* abi) noexcept;

template <class T>
void* get_abi(const std::shared_ptr<T>& object) noexcept {
    return static_cast<Windows::Foundation::IInspectable*>(object.get());
}

template <class T>
void* detach_abi(const std::shared_ptr<T>& object) {
    return detach_abi_reference(object);
}

template <class T>
std::shared_ptr<T> attach_abi(void* abi) noexcept {
    return std::dynamic_pointer_cast<T>(attach_abi_reference(abi));
}

template <class T>
std::shared_ptr<T> copy_from_abi(void* abi) noexcept {
    if (!abi) return nullptr;
    auto object = static_cast<Windows::Foundation::IInspectable*>(abi)->weak_from_this().lock();
    return std::dynamic_pointer_cast<T>(object);
}

}  // namespace winrt
