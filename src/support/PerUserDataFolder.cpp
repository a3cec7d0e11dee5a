#include "support/PerUserDataFolder.h"

#include <combaseapi.h>
#include <shlobj.h>
#include <winrt/base.h>

#include "support/DirectoryChain.h"
#include "support/Files.h"
#include "support/PackageIdentity.h"

namespace {

std::wstring FindPerUserDataFolder() {
    PWSTR localAppData = nullptr;
    HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_FORCE_APP_DATA_REDIRECTION, nullptr,
                                          &localAppData);
    if (FAILED(result)) {
        CoTaskMemFree(localAppData);
        throw winrt::hresult_error(result);
    }
    std::wstring folder = localAppData;
    CoTaskMemFree(localAppData);
    // A packaged process already gets a folder private to its package.
    if (!HasPackageIdentity()) {
        folder = folder + PathSeparator + L"Orrery-Lab" + PathSeparator + L"Kivotos";
    }
    CreateDirectoryChain(folder.c_str());
    return folder;
}

}  // namespace

std::wstring GetPerUserDataFolder() {
    // A throwing first attempt leaves the value uncomputed, so a later call tries again.
    static const std::wstring folder = FindPerUserDataFolder();
    return folder;
}
