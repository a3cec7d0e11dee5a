#pragma once
// SHA-256 of a text, for recognising a file's content again (not for keeping secrets).
#include <string>
#include <string_view>

// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);
