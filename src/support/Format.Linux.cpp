// printf formatting with the Windows runtime's meanings on top of the C library: Windows'
// long is 32 bits, and in wide formats %s and %c take wide arguments.
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

#include "support/Text.h"

namespace {

// The percent sign counts as a conversion too, so "%%" reaches the default branch of
// TranslateFormat and comes out unchanged.
template <class Char>
bool IsConversion(Char c) {
    switch (c) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'c':
    case 'C':
    case 's':
    case 'S':
    case 'p':
    case 'n':
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
    case '%': return true;
    default: return false;
    }
}

template <class Char>
bool IsFlagWidthOrPrecision(Char c) {
    // These characters are copied without checking their order, as in "%-08.3f". A '*' stays in
    // place, so the C library still takes its int argument from the list.
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '*' || c == '.' || (c >= '0' && c <= '9');
}

// Rewrites one format so that the C library reads the same arguments the Windows runtime would.
template <class Char>
std::basic_string<Char> TranslateFormat(const Char* format, bool wide) {
    // Text outside a specification is copied as it is. Within one, only the length and the case of
    // a string or character conversion change. In a wide format "%s" becomes "%ls", "%hs" becomes
    // "%s", "%lX" becomes "%X" and "%I64u" becomes "%llu".
    std::basic_string<Char> out;
    for (const Char* p = format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        out += *p++;
        // flags, width, precision
        while (IsFlagWidthOrPrecision(*p)) out += *p++;
        // length: h, hh, l, ll, w, I, I32, I64, z, j, t, L
        enum { None, Short, Char_, Long, LongLong, Wide, Size, Other } length = None;
        std::basic_string<Char> other;
        if (p[0] == 'h' && p[1] == 'h')
            length = Char_, p += 2;
        else if (p[0] == 'h')
            length = Short, p += 1;
        else if (p[0] == 'l' && p[1] == 'l')
            length = LongLong, p += 2;
        else if (p[0] == 'l')
            length = Long, p += 1;
        else if (p[0] == 'w')
            length = Wide, p += 1;
        else if (p[0] == 'I' && p[1] == '6' && p[2] == '4')
            length = LongLong, p += 3;
        else if (p[0] == 'I' && p[1] == '3' && p[2] == '2')
            length = None, p += 3;
        else if (p[0] == 'I')
            length = Size, p += 1;
        else if (p[0] == 'z' || p[0] == 'j' || p[0] == 't' || p[0] == 'L')
            other = *p, length = Other, p += 1;
        Char conversion = *p;
        // The format ended inside a specification, so p must not step over the terminator.
        if (!conversion) break;
        ++p;
        if (!IsConversion(conversion)) {
            out += conversion;
            continue;
        }
        switch (conversion) {
        case 's':
        case 'S':
        case 'c':
        case 'C': {
            bool upper = conversion == 'S' || conversion == 'C';
            // An l or w prefix makes the argument wide and h makes it narrow. Without a prefix the
            // lower-case letter follows the format's own width and the upper-case one the
            // opposite: "%S" is narrow in a wide format and wide in a narrow one.
            bool wideArgument = length == Long || length == Wide || (length != Short && (wide != upper));
            out += wideArgument ? std::basic_string<Char>(1, 'l') : std::basic_string<Char>();
            // The letter is always written in lower case, because the C library reads "%S" as
            // "%ls" whatever the format's width.
            out += static_cast<Char>(upper ? conversion + ('a' - 'A') : conversion);
            break;
        }
        default:
            // A Long prefix is dropped: on 64-bit Linux "%ld" would read 64 bits where the caller
            // passed a 32-bit value. Size is the pointer-sized I, which z matches.
            switch (length) {
            case Short: out += 'h'; break;
            case Char_:
                out += 'h';
                out += 'h';
                break;
            case LongLong:
                out += 'l';
                out += 'l';
                break;
            case Size: out += 'z'; break;
            case Other: out += other; break;
            case Long:  // Windows' long is 32 bits; doubles ignore it anyway.
            case Wide:
            case None: break;
            }
            out += conversion;
        }
    }
    return out;
}

}  // namespace

std::wstring FormatWide(const wchar_t* format, ...) {
    if (!format) return {};
    std::wstring translated = TranslateFormat(format, true);
    // The C library cannot measure a wide expansion, so grow the buffer until it fits.
    std::wstring result(256, L'\0');
    for (;;) {
        // Each attempt consumes the argument list, so it is started afresh for every buffer size.
        va_list arguments;
        va_start(arguments, format);
        int count = std::vswprintf(result.data(), result.size(), translated.c_str(), arguments);
        va_end(arguments);
        // The count leaves out the terminator, so it must stay below the buffer size; the resize
        // then cuts off the unused rest.
        if (count >= 0 && static_cast<std::size_t>(count) < result.size()) {
            result.resize(static_cast<std::size_t>(count));
            return result;
        }
        // The buffer grows from 256 to 1024 and so on up to 1048576 characters, seven attempts in
        // all. A negative count doesn't tell a short buffer from a real failure, so a failing
        // format also runs through every size before giving an empty string.
        if (result.size() >= (std::size_t{1} << 20)) return {};
        result.resize(result.size() * 4);
    }
}

std::string FormatNarrow(const char* format, ...) {
    if (!format) return {};
    std::string translated = TranslateFormat(format, false);
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    // Measuring consumes the copy and leaves the original list for the call that writes.
    int needed = std::vsnprintf(nullptr, 0, translated.c_str(), copy);
    va_end(copy);
    if (needed <= 0) {
        va_end(arguments);
        return {};
    }
    // The extra character makes room for the terminator, which the last resize removes again.
    std::string result(static_cast<std::size_t>(needed) + 1, '\0');
    int count = std::vsnprintf(result.data(), result.size(), translated.c_str(), arguments);
    va_end(arguments);
    if (count <= 0) return {};
    result.resize(static_cast<std::size_t>(count));
    return result;
}
