#pragma once
// Known folder paths and the "open with" dialog.
#include <knownfolders.h>
#include <minwindef.h>
#include <windef.h>

#define KF_FLAG_DEFAULT 0x00000000u
#define KF_FLAG_DONT_VERIFY 0x00004000u
#define KF_FLAG_CREATE 0x00008000u
#define KF_FLAG_FORCE_APP_DATA_REDIRECTION 0x00080000u

// The path goes to a CoTaskMemAlloc buffer that the caller frees with CoTaskMemFree, also on
// failure (it is then null).
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path) noexcept;

// The shell's "open with" dialog: the user picks a program for a file.
enum OPEN_AS_INFO_FLAGS : DWORD {
    OAIF_ALLOW_REGISTRATION = 0x00000001,
    OAIF_REGISTER_EXT = 0x00000002,
    OAIF_EXEC = 0x00000004,  // start the chosen program on the file
    OAIF_FORCE_REGISTRATION = 0x00000008,
    OAIF_HIDE_REGISTRATION = 0x00000020,
    OAIF_URL_PROTOCOL = 0x00000040,
    OAIF_FILE_IS_URI = 0x00000080,
};

struct OPENASINFO {
    LPCWSTR pcszFile;
    LPCWSTR pcszClass;  // null: the file's own class
    DWORD oaifInFlags;  // OPEN_AS_INFO_FLAGS
};

// Runs modally on the calling thread, owned by `parent`. S_OK when a program was chosen (and,
// with OAIF_EXEC, started); HRESULT_FROM_WIN32(ERROR_CANCELLED) when the user cancelled;
// E_INVALIDARG without a file.
HRESULT SHOpenWithDialog(HWND parent, const OPENASINFO* info) noexcept;
