#pragma once
// Text forms the compute service meets: wide arguments, UTF-8 documents, ids compared without
// regard to letter case.
#include <string>
#include <string_view>

namespace platform::host {

// A null argument gives empty text; malformed input is replaced, as the code page conversions do.
std::string Utf8FromWideArgument(const wchar_t* text);
std::wstring WideFromUtf8Text(std::string_view text);
// The form under which ids are compared: each character lower-cased.
std::string FoldCase(std::string_view text);
// A GUID text (8-4-4-4-12 hexadecimal digits, optionally in braces).
bool IsGuidText(std::string_view text);
// A fresh GUID as lower-case text without braces.
std::string NewGuidText();

}  // namespace platform::host
