/*
 * Converts text between UTF-8 and UTF-16 and writes GUIDs as text. Both conversions call the
 * system twice, first to measure and then to fill a string of exactly that size. GUID text goes
 * through FormatWide, so it follows the platform's formatting.
 */
#include "support/Text.h"

#include <stringapiset.h>

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring result;
    // The length is passed explicitly, so no terminator is counted or written. An empty text
    // measures as 0 and returns early.
    int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (needed <= 0) return result;
    result.resize(static_cast<std::size_t>(needed));
    int written = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), needed);
    result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return result;
}

std::string WideToUtf8(std::wstring_view text) {
    std::string result;
    int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    if (needed <= 0) return result;
    result.resize(static_cast<std::size_t>(needed));
    int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), needed,
                                      nullptr, nullptr);
    result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return result;
}

winrt::hstring GuidToString(const GUID& guid) {
    // The first two bytes of Data4 form the fourth group and the other six the last.
    return winrt::hstring(FormatWide(L"%08x-%04hx-%04hx-%02hhx%02hhx-%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx", guid.Data1,
                                     guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                                     guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]));
}
