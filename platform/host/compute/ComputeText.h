#pragma once
// Ids as the compute service meets them: compared without regard to letter case, checked and
// made as GUID text.
#include <string>
#include <string_view>

namespace platform::host {

// The form under which ids are compared: each character lower-cased.
std::string FoldCase(std::string_view text);
// A GUID text (8-4-4-4-12 hexadecimal digits, optionally in braces).
bool IsGuidText(std::string_view text);
// A fresh GUID as lower-case text without braces.
std::string NewGuidText();

}  // namespace platform::host
