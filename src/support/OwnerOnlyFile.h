#pragma once
// Files that are the user's alone: made for their owner only, then replaced as a whole.
#include <string>
#include <string_view>

// WriteBomUtf8File, where a file not there yet is first made for its owner alone (a replacement
// keeps what the old file grants). Throws hresult_error.
void WriteOwnerOnlyBomUtf8File(const std::wstring& path, std::string_view text);
