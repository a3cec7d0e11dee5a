#pragma once
// COM memory and identifiers.
#include "platform/wintypes.h"

LPVOID CoTaskMemAlloc(SIZE_T bytes) noexcept;
void CoTaskMemFree(LPVOID memory) noexcept;
HRESULT CoCreateGuid(GUID* guid) noexcept;

// Copies text into a CoTaskMemAlloc buffer, as the network service hands out records.
PWSTR CoTaskMemAllocString(const wchar_t* text) noexcept;
