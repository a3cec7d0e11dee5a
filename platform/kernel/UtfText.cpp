// UTF-8 <-> wide text: the code page conversions of the SDK face and the platform's own helpers
// over them.
#include "kernel/UtfText.h"

#include <cstring>
#include <cwchar>
#include <string>

#include <errhandlingapi.h>
#include <stringapiset.h>
#include <winerror.h>

namespace {

// Stands in for malformed bytes when decoding and for values that are not valid code points when
// encoding.
constexpr char32_t Replacement = 0xFFFD;

// Decodes one UTF-8 sequence; malformed input consumes the longest valid prefix (at least
// one byte) and gives U+FFFD, the way the platform substitutes.
char32_t DecodeOne(const unsigned char* p, const unsigned char* end, const unsigned char*& next, bool& malformed) {
    malformed = false;
    unsigned char c = *p;
    if (c < 0x80) {
        next = p + 1;
        return c;
    }
    int length = 0;
    char32_t value = 0;
    // The range allowed for the second byte. Some lead bytes narrow it below; later bytes always
    // use 0x80 to 0xBF.
    unsigned char low = 0x80, high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2, value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, value = c & 0x0F;
        // A smaller second byte would be an overlong form of a value below U+0800.
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, value = c & 0x07;
        // The lower limit rules out overlong forms of values below U+10000; the upper limit for
        // 0xF4 keeps the result at or below U+10FFFF.
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        next = p + 1;
        malformed = true;
        return Replacement;
    }
    const unsigned char* q = p + 1;
    for (int i = 1; i < length; ++i, ++q) {
        unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        // The offending byte is not consumed, so decoding resumes with it: E2 82 41 gives U+FFFD
        // for the first two bytes and then "A". A sequence cut off by the end of the input is
        // handled the same way.
        if (q >= end || *q < lo || *q > hi) {
            next = q;
            malformed = true;
            return Replacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (*q & 0x3F);
    }
    next = q;
    return value;
}

// Writes one to four bytes without a terminator and returns how many; out must have room for four.
// The value must already be a valid code point, which WideCharToMultiByte ensures. U+20AC becomes
// E2 82 AC.
int EncodeOne(char32_t value, char* out) {
    if (value < 0x80) {
        out[0] = static_cast<char>(value);
        return 1;
    }
    if (value < 0x800) {
        out[0] = static_cast<char>(0xC0 | (value >> 6));
        out[1] = static_cast<char>(0x80 | (value & 0x3F));
        return 2;
    }
    if (value < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (value >> 12));
        out[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (value & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (value >> 18));
    out[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (value & 0x3F));
    return 4;
}

// CP_ACP is accepted as another name for UTF-8: both take the same conversion path.
bool SupportedCodePage(UINT codePage) { return codePage == CP_UTF8 || codePage == CP_ACP; }

}  // namespace

// Returns the number of wide characters, or 0 with the last error set. With outputLength 0 it only
// counts, so a caller can size a buffer and call again.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR input, int inputLength, LPWSTR output,
                        int outputLength) noexcept {
    if (!SupportedCodePage(codePage) || !input || outputLength < 0 || (output == nullptr && outputLength != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // A negative length means a terminated string, and the terminator is converted and counted
    // too. An explicit length is taken as given, with no terminator added.
    std::size_t length = inputLength < 0 ? std::strlen(input) + 1 : static_cast<std::size_t>(inputLength);
    if (length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto* p = reinterpret_cast<const unsigned char*>(input);
    auto* end = p + length;
    std::size_t count = 0;
    while (p < end) {
        const unsigned char* next;
        bool malformed;
        char32_t value = DecodeOne(p, end, next, malformed);
        if (malformed && (flags & MB_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        if (outputLength != 0) {
            // Characters that fitted before this point stay in the buffer although the call
            // returns 0.
            if (count >= static_cast<std::size_t>(outputLength)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            // One element per code point: wchar_t is 32 bits wide on Linux, so no surrogate pairs
            // are produced.
            output[count] = static_cast<wchar_t>(value);
        }
        ++count;
        p = next;
    }
    return static_cast<int>(count);
}

// The reverse conversion, with the same counting mode and length rules; the result is in bytes.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR input, int inputLength, LPSTR output, int outputLength,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) noexcept {
    // A substitute character is refused, since invalid input is replaced by U+FFFD, or rejected
    // when WC_ERR_INVALID_CHARS is set.
    if (!SupportedCodePage(codePage) || !input || outputLength < 0 || (output == nullptr && outputLength != 0) ||
        defaultChar || usedDefaultChar) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t length = inputLength < 0 ? std::wcslen(input) + 1 : static_cast<std::size_t>(inputLength);
    if (length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        auto value = static_cast<char32_t>(input[i]);
        // Surrogates count as invalid even in pairs, because each wide element must be a whole
        // code point.
        bool invalid = value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF);
        if (invalid && (flags & WC_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        if (invalid) value = Replacement;
        char bytes[4];
        int n = EncodeOne(value, bytes);
        if (outputLength != 0) {
            // Checked for the whole sequence, so a character is never split at the end of the
            // buffer.
            if (count + static_cast<std::size_t>(n) > static_cast<std::size_t>(outputLength)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(output + count, bytes, static_cast<std::size_t>(n));
        }
        count += static_cast<std::size_t>(n);
    }
    return static_cast<int>(count);
}

namespace platform {

// Measures first, then converts into a string of exactly that size. Empty text makes the first
// call fail and so gives an empty result, with the last error set as a side effect.
std::wstring Utf8ToWide(std::string_view text) {
    std::wstring result;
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

std::string WideToUtf8(const wchar_t* text) { return text ? WideToUtf8(std::wstring_view(text)) : std::string(); }

}  // namespace platform
