// printf formatting by the Windows runtime itself, whose meanings the program's formats are
// written in (32-bit long; in wide formats %s and %c take wide arguments).
#include <cstdarg>
#include <cstdio>
#include <string>

#include "support/Text.h"

std::wstring FormatWide(const wchar_t* format, ...) {
    if (!format) return {};
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    int needed = _vscwprintf(format, copy);
    va_end(copy);
    if (needed <= 0) {
        va_end(arguments);
        return {};
    }
    std::wstring result(static_cast<std::size_t>(needed) + 1, L'\0');
    int count = _vsnwprintf(result.data(), result.size(), format, arguments);
    va_end(arguments);
    if (count <= 0) return {};
    result.resize(static_cast<std::size_t>(count));
    return result;
}

std::string FormatNarrow(const char* format, ...) {
    if (!format) return {};
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    int needed = _vscprintf(format, copy);
    va_end(copy);
    if (needed <= 0) {
        va_end(arguments);
        return {};
    }
    std::string result(static_cast<std::size_t>(needed) + 1, '\0');
    int count = _vsnprintf(result.data(), result.size(), format, arguments);
    va_end(arguments);
    if (count <= 0) return {};
    result.resize(static_cast<std::size_t>(count));
    return result;
}
