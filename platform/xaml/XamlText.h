#pragma once
// UTF-8 <-> wide conversion for the markup and resource readers.
#include <string>
#include <string_view>

namespace platform::xaml {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace platform::xaml
