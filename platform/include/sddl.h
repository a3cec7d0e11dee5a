#pragma once
// Security identifiers as text.
#include <winnt.h>

// "S-1-..." in a LocalAlloc buffer that the caller frees with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid) noexcept;
