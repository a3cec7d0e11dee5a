/*
 * Reads facts about an access token into a caller's buffer, and checks and measures security
 * identifiers.
 */
#pragma once
// Access tokens and security identifiers.
#include <winnt.h>

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                         DWORD informationLength, DWORD* returnLength) noexcept;
BOOL IsValidSid(PSID sid) noexcept;
DWORD GetLengthSid(PSID sid) noexcept;
