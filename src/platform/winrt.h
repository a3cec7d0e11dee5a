#pragma once
// The Windows Runtime projection types the program uses: the reference-counted platform
// string and the error objects.
#include <compare>
#include <memory>
#include <string>
#include <string_view>

#include "platform/winerror.h"

namespace winrt {

using hresult = HRESULT;

// Immutable, reference-counted wide string. Copies share the text.
class hstring {
public:
    hstring() noexcept = default;
    hstring(const wchar_t* text) : hstring(text ? std::wstring_view(text) : std::wstring_view()) {}
    hstring(std::wstring_view text)
        : text_(text.empty() ? nullptr : std::make_shared<const std::wstring>(text)) {}
    hstring(const std::wstring& text) : hstring(std::wstring_view(text)) {}

    const wchar_t* c_str() const noexcept { return text_ ? text_->c_str() : L""; }
    const wchar_t* data() const noexcept { return c_str(); }
    std::size_t size() const noexcept { return text_ ? text_->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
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

class hresult_invalid_argument : public hresult_error {
public:
    hresult_invalid_argument() : hresult_error(E_INVALIDARG) {}
    explicit hresult_invalid_argument(const hstring& message) : hresult_error(E_INVALIDARG, message) {}
};

}  // namespace winrt
