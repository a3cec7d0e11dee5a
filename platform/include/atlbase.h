#pragma once
// An owned system string: allocated from wide text, freed when the owner goes.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <oaidl.h>
#include <winrt/base.h>

namespace ATL {

class CComBSTR {
public:
    CComBSTR() noexcept = default;
    // Raises E_OUTOFMEMORY when the string cannot be allocated.
    explicit CComBSTR(std::wstring_view text) : m_str(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
        if (!m_str) throw winrt::hresult_error(E_OUTOFMEMORY);
    }
    CComBSTR(const CComBSTR&) = delete;
    CComBSTR& operator=(const CComBSTR&) = delete;
    CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
    CComBSTR& operator=(CComBSTR&& other) noexcept {
        if (this != std::addressof(other)) {
            Empty();
            m_str = std::exchange(other.m_str, nullptr);
        }
        return *this;
    }
    ~CComBSTR() { Empty(); }

    operator BSTR() const noexcept { return m_str; }
    // Frees the current string and gives the address to receive a new one.
    BSTR* operator&() noexcept {
        Empty();
        return &m_str;
    }
    void Empty() noexcept {
        if (m_str) SysFreeString(std::exchange(m_str, nullptr));
    }
    UINT Length() const noexcept { return m_str ? SysStringLen(m_str) : 0; }
    std::wstring str() const { return m_str ? std::wstring(m_str, Length()) : std::wstring(); }

    BSTR m_str = nullptr;
};

}  // namespace ATL
