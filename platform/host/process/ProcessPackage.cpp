/*
 * Decides whether the process counts as an installed package, and lets Package::Current either
 * fill in the identity or throw. A scripted answer wins; otherwise the executable must lie under
 * the folder named in the environment.
 */
#include "host/process/ProcessPackage.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <winerror.h>
#include <winrt/Windows.ApplicationModel.h>

#include "KivotosVersion.h"

namespace platform::host {

namespace {

// The package as installed, at the version the program was built as.
constexpr const wchar_t* PackageFullName = L"OrreryLab.Kivotos_" KIVOTOS_VERSION_FULL L"_x64__20240612";

// -1 means not scripted, 0 without identity, 1 with identity.
std::atomic<int> scriptedPackage{-1};

bool Inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    // Compares whole path components: /app/bin/x against /app gives bin/x, inside, but /apple/x
    // gives ../apple/x, outside, where a plain prefix test would be fooled.
    auto relative = file.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

bool ProcessHasPackageIdentity() {
    int scripted = scriptedPackage.load();
    if (scripted >= 0) return scripted == 1;
    const char* root = std::getenv("KIVOTOS_HOST_PACKAGE_ROOT");
    if (!root || !*root) return false;
    std::error_code error;
    // Links are resolved on both sides because Inside compares only the text of the paths.
    auto folder = std::filesystem::weakly_canonical(root, error);
    if (error) return false;
    auto executable = std::filesystem::weakly_canonical("/proc/self/exe", error);
    if (error) return false;
    return Inside(executable, folder);
}

void ScriptPackageIdentity(std::optional<bool> packaged) { scriptedPackage = packaged ? (*packaged ? 1 : 0) : -1; }

}  // namespace platform::host

namespace winrt::Windows::ApplicationModel {

Package Package::Current() {
    if (!platform::host::ProcessHasPackageIdentity())
        throw hresult_error(HRESULT_FROM_WIN32(APPMODEL_ERROR_NO_PACKAGE));
    Package package;
    package.id_.name_ = platform::host::PackageName;
    package.id_.fullName_ = platform::host::PackageFullName;
    package.id_.familyName_ = platform::host::PackageFamilyName;
    return package;
}

}  // namespace winrt::Windows::ApplicationModel
