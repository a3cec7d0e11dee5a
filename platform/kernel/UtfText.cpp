#include "kernel/UtfText.h"

#include <stringapiset.h>

namespace platform {

std::wstring WideFromUtf8(std::string_view text) {
    std::wstring result;
    int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (needed <= 0) return result;
    result.resize(static_cast<std::size_t>(needed));
    int written = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), needed);
    result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return result;
}

std::string Utf8FromWide(std::wstring_view text) {
    std::string result;
    int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return result;
    result.resize(static_cast<std::size_t>(needed));
    int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), needed,
                                      nullptr, nullptr);
    result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return result;
}

std::string Utf8FromWide(const wchar_t* text) { return text ? Utf8FromWide(std::wstring_view(text)) : std::string(); }

}  // namespace platform
