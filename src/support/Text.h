#pragma once
// Text conversion, printf-style formatting and GUID text.
#include <string>
#include <string_view>

#include <minwindef.h>
#include <winrt/base.h>

// Empty on failure; malformed input is replaced, not rejected.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// The platform's printf meanings: in the wide form %s takes a wide string; %lX and %ld take
// 32-bit values. A null format, a failure or an empty expansion give an empty string.
std::wstring FormatWide(const wchar_t* format, ...);
std::string FormatNarrow(const char* format, ...);

// Lower-case 8-4-4-4-12 hexadecimal, no braces.
winrt::hstring GuidToString(const GUID& guid);
