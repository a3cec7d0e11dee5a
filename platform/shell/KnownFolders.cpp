// Known folders on a Linux desktop: the local application data folder is the XDG data home.
// A packaged process asking for redirection gets the package's private folder inside it.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <combaseapi.h>
#include <shlobj.h>
#include <winerror.h>

#include "host/FaultInjection.h"
#include "host/process/ProcessPackage.h"
#include "kernel/LinuxErrors.h"
#include "kernel/UtfText.h"

using namespace platform;

namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
        return entry->pw_dir;
    return {};
}

// XDG_DATA_HOME when it is an absolute path (relative ones are to be ignored), else
// ~/.local/share.
std::string LocalDataFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return data;
    std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path) noexcept {
    if (path) *path = nullptr;
    try {
        host::RecordCall("SHGetKnownFolderPath", {{"flags", flags}});
        if (auto failure = host::TakeInjectedFailure("SHGetKnownFolderPath")) return failure->code;
        if (!path) return E_INVALIDARG;
        if (!(folderId == FOLDERID_LocalAppData)) return E_INVALIDARG;
        std::string folder = LocalDataFolder();
        if (folder.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        if ((flags & KF_FLAG_FORCE_APP_DATA_REDIRECTION) && host::ProcessHasPackageIdentity())
            folder += "/Packages/" + WideToUtf8(host::PackageFamilyName) + "/LocalCache/Local";
        if (flags & KF_FLAG_CREATE) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            if (error) return HRESULT_FROM_WIN32(static_cast<long>(Win32ErrorFromErrno(error.value())));
        }
        *path = CoTaskMemAllocString(Utf8ToWide(folder).c_str());
        return *path ? S_OK : E_OUTOFMEMORY;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
