/*
 * Counts references to a COM object by scope: a filled pointer stands for one reference, released
 * on destruction or replacement. Copying adds a reference, moving passes it on, and the remaining
 * methods differ in whether they take over a reference or add their own.
 */
#pragma once
// An owning pointer to a COM interface, in the C++/WinRT manner.
#include <utility>

#include "platform/unknwn.h"
#include "platform/winrt.h"

namespace winrt {

template <class T>
class com_ptr {
public:
    com_ptr() noexcept = default;
    com_ptr(std::nullptr_t) noexcept {}
    com_ptr(const com_ptr& other) noexcept : pointer_(other.pointer_) { AddRef(); }
    // The source is left null, so the count stays the same and its destructor releases nothing.
    com_ptr(com_ptr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ~com_ptr() { Release(); }

    com_ptr& operator=(const com_ptr& other) noexcept {
        if (this != &other) {
            // The copy takes its reference before the old object is let go at the end of the
            // block. If both pointers already share an object with count 2, it goes to 3 and back
            // to 2.
            com_ptr copy(other);
            swap(copy);
        }
        return *this;
    }
    com_ptr& operator=(com_ptr&& other) noexcept {
        // Without this test a self-move would release the object and leave the pointer null.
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
        // Needed because the callee overwrites the address without looking at it; a reference
        // still stored there would leak.
        Release();
        return &pointer_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    // Takes over a reference the caller already owns, so the count is not raised. Use copy_from
    // for a borrowed pointer.
    void attach(T* value) noexcept {
        Release();
        pointer_ = value;
    }
    // The caller now owns the reference and has to release it.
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
        // QueryInterface adds the reference that result then owns, so none is added here. A null
        // pointer is reported as E_POINTER.
        HRESULT hr = pointer_ ? pointer_->QueryInterface(uuidof<U>(), result.put_void()) : E_POINTER;
        if (FAILED(hr)) throw hresult_error(hr);
        return result;
    }
    // The quiet form of as: a null pointer and an unsupported interface both give an empty result.
    template <class U>
    com_ptr<U> try_as() const noexcept {
        com_ptr<U> result;
        if (pointer_) pointer_->QueryInterface(uuidof<U>(), result.put_void());
        return result;
    }

private:
    void AddRef() noexcept {
        if (pointer_) pointer_->AddRef();
    }
    void Release() noexcept {
        // The member is cleared before the call, so code run by the object's destruction finds
        // null here and cannot release it twice.
        if (T* old = std::exchange(pointer_, nullptr)) old->Release();
    }

    T* pointer_ = nullptr;
};

template <class T>
bool operator==(const com_ptr<T>& a, std::nullptr_t) noexcept {
    return a.get() == nullptr;
}

}  // namespace winrt
