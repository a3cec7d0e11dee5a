#pragma once
// The shell's "open with" dialog: the user picks a program for a file.
#include "platform/windef.h"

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
