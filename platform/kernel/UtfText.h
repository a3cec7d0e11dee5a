#pragma once
// UTF-8 <-> wide text for the platform's own use (documents, paths, environment). Malformed
// input is replaced, as the code page conversions do. The names are the program's own, in the
// platform's namespace.
#include <string>
#include <string_view>

namespace platform {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// A text argument of an SDK function: null reads as empty.
std::string WideToUtf8(const wchar_t* text);

}  // namespace platform
