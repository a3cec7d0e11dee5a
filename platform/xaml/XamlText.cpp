/*
 * Converts between UTF-8 and UTF-16 with two Windows API calls: the first measures the result, the
 * second fills it. A failed measurement gives an empty string.
 */
#include "xaml/XamlText.h"

#include <stringapiset.h>

namespace platform::xaml {

std::wstring WideFromUtf8(std::string_view text) {
    // The API call fails for a length of zero, so empty text is answered here.
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty()) return {};
    // The input length is explicit, so no terminating null is counted in the result.
    int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr,
                            nullptr);
    return result;
}

}  // namespace platform::xaml
