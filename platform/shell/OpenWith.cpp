#include <shlobj.h>
#include <winerror.h>

#include "kernel/UserAgent.h"

// There is no shell here: the person in front of the platform (its user agent) picks the
// program and starts it.
HRESULT SHOpenWithDialog(HWND parent, const OPENASINFO* info) noexcept {
    if (!info || !info->pcszFile || !*info->pcszFile) return E_INVALIDARG;
    try {
        return platform::CurrentUserAgent().OpenWith(parent, info->pcszFile) ? S_OK
                                                                             : HRESULT_FROM_WIN32(ERROR_CANCELLED);
    } catch (...) {
        return E_FAIL;
    }
}
