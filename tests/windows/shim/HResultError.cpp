// The error object's system text for a code, as C++/WinRT takes it from the system.
#include <winrt/base.h>

#include <string>

#include <winbase.h>

namespace winrt {

namespace {

hstring SystemMessageText(hresult code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                  nullptr);
    std::wstring text(buffer ? buffer : L"", length);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return hstring(text);
}

}  // namespace

hresult_error::hresult_error(hresult code) : code_(code), message_(SystemMessageText(code)) {}

}  // namespace winrt
