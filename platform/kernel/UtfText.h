#pragma once
// UTF-8 <-> wide text for the platform's own use (documents, paths, environment). Malformed
// input is replaced, as the code page conversions do.
#include <string>
#include <string_view>

namespace platform {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
// A text argument of an SDK function: null reads as empty.
std::string Utf8FromWide(const wchar_t* text);

}  // namespace platform
