#pragma once
// Code page conversions between UTF-8 and wide text.
#include <minwindef.h>

#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

// Only CP_UTF8 (and CP_ACP, which is UTF-8 here) are supported. Without the error flag,
// malformed input becomes U+FFFD, as on Windows.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR input, int inputLength, LPWSTR output,
                        int outputLength) noexcept;
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR input, int inputLength, LPSTR output, int outputLength,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) noexcept;
