#pragma once
// Known folder paths.
#include <knownfolders.h>
#include <minwindef.h>

#define KF_FLAG_DEFAULT 0x00000000u
#define KF_FLAG_DONT_VERIFY 0x00004000u
#define KF_FLAG_CREATE 0x00008000u
#define KF_FLAG_FORCE_APP_DATA_REDIRECTION 0x00080000u

// The path goes to a CoTaskMemAlloc buffer that the caller frees with CoTaskMemFree, also on
// failure (it is then null).
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path) noexcept;
