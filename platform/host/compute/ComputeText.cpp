/*
 * Turns ids into the forms in which they are compared and issued: text is widened, lower-cased and
 * narrowed again, GUID text is checked position by position, and new GUIDs are printed in lower
 * case.
 */
#include "host/compute/ComputeText.h"

#include <cctype>
#include <cstdio>
#include <cwctype>

#include <combaseapi.h>

#include "kernel/UtfText.h"

namespace platform::host {

std::string FoldCase(std::string_view text) {
    std::wstring wide = Utf8ToWide(text);
    for (auto& c : wide) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return WideToUtf8(wide);
}

bool IsGuidText(std::string_view text) {
    // Braces are stripped only as a pair around 38 characters, so a lone brace fails the length
    // check.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast keeps bytes above 0x7F from reaching isxdigit as negative values, which is
        // undefined.
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string NewGuidText() {
    GUID guid{};
    CoCreateGuid(&guid);
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

}  // namespace platform::host
