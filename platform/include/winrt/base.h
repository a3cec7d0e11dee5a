/*
 * Supplies the value types that the rest of the platform layer builds on: shared text, errors
 * thrown as objects, and COM references counted by scope. Failures of COM calls become
 * hresult_error in com_ptr::as, while try_as reports them as an empty pointer. Both hstring and
 * com_ptr have an empty state that is valid to copy, compare and destroy.
 */
#pragma once
// C++/WinRT's base: the reference-counted platform string, the error objects and the owning
// pointer to a COM interface.
#include <compare>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <unknwn.h>
#include <winerror.h>

namespace winrt {

using hresult = HRESULT;

// Immutable, reference-counted wide string. Copies share the text.
class hstring {
public:
    hstring() noexcept = default;
    hstring(const wchar_t* text) : hstring(text ? std::wstring_view(text) : std::wstring_view()) {}
    // Empty text is stored as a null pointer, so a default string, a null pointer and L"" all end
    // in the same state without an allocation.
    hstring(std::wstring_view text) : text_(text.empty() ? nullptr : std::make_shared<const std::wstring>(text)) {}
    hstring(const std::wstring& text) : hstring(std::wstring_view(text)) {}

    // Never null, even for an empty string, so callers can pass it on unchecked.
    const wchar_t* c_str() const noexcept { return text_ ? text_->c_str() : L""; }
    const wchar_t* data() const noexcept { return c_str(); }
    std::size_t size() const noexcept { return text_ ? text_->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    // The view does not own the text; it must not be used after the last hstring sharing that text
    // is gone.
    operator std::wstring_view() const noexcept { return {c_str(), size()}; }
    std::wstring str() const { return std::wstring(c_str(), size()); }
    auto begin() const noexcept { return c_str(); }
    auto end() const noexcept { return c_str() + size(); }

    friend bool operator==(const hstring& a, const hstring& b) noexcept {
        return std::wstring_view(a) == std::wstring_view(b);
    }
    friend bool operator==(const hstring& a, const wchar_t* b) noexcept {
        return std::wstring_view(a) == std::wstring_view(b ? b : L"");
    }
    friend bool operator==(const hstring& a, std::wstring_view b) noexcept { return std::wstring_view(a) == b; }
    // Orders by character value, so case matters and no locale rules apply.
    friend auto operator<=>(const hstring& a, const hstring& b) noexcept {
        return std::wstring_view(a) <=> std::wstring_view(b);
    }

private:
    std::shared_ptr<const std::wstring> text_;
};

// The error object of the program: an HRESULT and a message. Without a message the
// system's text for the code is used.
class hresult_error {
public:
    // The class has no base, so a handler for std::exception does not catch it. A default error
    // carries E_FAIL and an empty message.
    hresult_error() noexcept = default;
    explicit hresult_error(hresult code);
    hresult_error(hresult code, const hstring& message) : code_(code), message_(message) {}
    virtual ~hresult_error() = default;

    hresult code() const noexcept { return code_; }
    hstring message() const { return message_; }

private:
    hresult code_ = E_FAIL;
    hstring message_;
};

// Lets callers catch this failure by type. A plain hresult_error made with E_INVALIDARG has the
// same code but is not caught that way.
class hresult_invalid_argument : public hresult_error {
public:
    hresult_invalid_argument() : hresult_error(E_INVALIDARG) {}
    explicit hresult_invalid_argument(const hstring& message) : hresult_error(E_INVALIDARG, message) {}
};

// An owning pointer to a COM interface.
template <class T>
class com_ptr {
public:
    com_ptr() noexcept = default;
    com_ptr(std::nullptr_t) noexcept {}
    com_ptr(const com_ptr& other) noexcept : pointer_(other.pointer_) { AddRef(); }
    com_ptr(com_ptr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ~com_ptr() { Release(); }

    com_ptr& operator=(const com_ptr& other) noexcept {
        if (this != &other) {
            // The copy takes its reference before the old object is released: after the swap, the
            // copy holds the old pointer and its destructor releases it.
            com_ptr copy(other);
            swap(copy);
        }
        return *this;
    }
    com_ptr& operator=(com_ptr&& other) noexcept {
        if (this != &other) {
            Release();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }
    com_ptr& operator=(std::nullptr_t) noexcept {
        Release();
        return *this;
    }

    T* get() const noexcept { return pointer_; }
    T* operator->() const noexcept { return pointer_; }
    T& operator*() const noexcept { return *pointer_; }
    explicit operator bool() const noexcept { return pointer_ != nullptr; }

    // Releases the current object and gives the address to receive a new one.
    T** put() noexcept {
        // The callee overwrites the slot without looking at it, so a reference still held there
        // would leak.
        Release();
        return &pointer_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    // Takes over a reference the caller already owns, so there is no AddRef, unlike copy_from,
    // which adds its own.
    void attach(T* value) noexcept {
        Release();
        pointer_ = value;
    }
    // Gives up the pointer without releasing it; the caller now owes the Release.
    T* detach() noexcept { return std::exchange(pointer_, nullptr); }
    void copy_from(T* value) noexcept {
        Release();
        pointer_ = value;
        AddRef();
    }
    void swap(com_ptr& other) noexcept { std::swap(pointer_, other.pointer_); }

    // Throws hresult_error when the object does not implement U.
    template <class U>
    com_ptr<U> as() const {
        com_ptr<U> result;
        // An empty pointer has nothing to query and is reported as E_POINTER.
        HRESULT hr = pointer_ ? pointer_->QueryInterface(__uuidof(U), result.put_void()) : E_POINTER;
        if (FAILED(hr)) throw hresult_error(hr);
        return result;
    }
    template <class U>
    com_ptr<U> try_as() const noexcept {
        com_ptr<U> result;
        if (pointer_) pointer_->QueryInterface(__uuidof(U), result.put_void());
        return result;
    }

private:
    void AddRef() noexcept {
        if (pointer_) pointer_->AddRef();
    }
    void Release() noexcept {
        // The member is cleared before the call, because the last Release can run a destructor
        // that comes back to this pointer; it then finds null and does not release twice.
        if (T* old = std::exchange(pointer_, nullptr)) old->Release();
    }

    T* pointer_ = nullptr;
};

template <class T>
bool operator==(const com_ptr<T>& a, std::nullptr_t) noexcept {
    return a.get() == nullptr;
}

}  // namespace winrt
