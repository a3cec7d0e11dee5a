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

// The former names, for the presenter, the display control and the console service until they
// take the ones above; then these go.
inline std::wstring WideFromUtf8(std::string_view text) { return Utf8ToWide(text); }
inline std::string Utf8FromWide(std::wstring_view text) { return WideToUtf8(text); }
inline std::string Utf8FromWide(const wchar_t* text) { return WideToUtf8(text); }

}  // namespace platform
