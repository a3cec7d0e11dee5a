/*
 * Resolves application addresses to paths in one resources folder. ResourceFolder prefers an
 * override and otherwise returns the result of a search made once for the whole process.
 * ResolveApplicationUri checks an address and appends its relative part to that folder.
 * ScopedResourceFolder sets the override and later restores the earlier one, clearing the text
 * cache after each switch.
 */
#include "xaml/ApplicationFolder.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include <winrt/base.h>

#include "kernel/ProgramFiles.h"

namespace platform::xaml {

namespace {

std::mutex folderMutex;
std::optional<std::filesystem::path> folderOverride;

// The "resources" folder beside the executable; where there is none, the resource index
// beside it ("resources.pri", as an app package and its temporary copies carry) names the
// folder on its first line; else the folder an installation puts them in.
std::filesystem::path FindResourceFolder() {
    const auto folder = kernel::ExecutableFolder();
    std::error_code error;
    if (std::filesystem::is_directory(folder / "resources", error)) return folder / "resources";
    std::ifstream index(folder / "resources.pri");
    std::string line;
    if (index && std::getline(index, line) && !line.empty()) {
        std::filesystem::path named(line);
        if (named.is_absolute() && std::filesystem::is_directory(named, error)) return named;
    }
    return kernel::FindProgramFile(kernel::InstalledFiles::Data, "resources", folder);
}

}  // namespace

std::filesystem::path ResourceFolder() {
    {
        std::lock_guard lock(folderMutex);
        if (folderOverride) return *folderOverride;
    }
    // The search runs on the first call that finds no override, and its result then stays for the
    // life of the process. An override hides this value but does not change it.
    static const std::filesystem::path folder = FindResourceFolder();
    return folder;
}

std::filesystem::path ResolveApplicationUri(std::wstring_view uri) {
    constexpr std::wstring_view scheme = L"ms-appx:///";
    if (uri.size() <= scheme.size() || uri.substr(0, scheme.size()) != scheme)
        throw winrt::hresult_error(E_INVALIDARG, winrt::hstring(L"Not an application address: " + std::wstring(uri)));
    std::filesystem::path relative(std::wstring(uri.substr(scheme.size())));
    relative = relative.lexically_normal();
    if (relative.is_absolute() || relative.empty() || *relative.begin() == "..")
        throw winrt::hresult_error(E_INVALIDARG,
                                   winrt::hstring(L"The address leaves the application folder: " + std::wstring(uri)));
    return ResourceFolder() / relative;
}

// Nested objects must end in reverse order, because each one puts back the override it found.
ScopedResourceFolder::ScopedResourceFolder(const std::filesystem::path& folder) {
    {
        std::lock_guard lock(folderMutex);
        hadPrevious_ = folderOverride.has_value();
        if (hadPrevious_) previous_ = *folderOverride;
        folderOverride = folder;
    }
    ResetResourceCache();
}

ScopedResourceFolder::~ScopedResourceFolder() {
    {
        std::lock_guard lock(folderMutex);
        if (hadPrevious_)
            folderOverride = previous_;
        else
            folderOverride.reset();
    }
    ResetResourceCache();
}

}  // namespace platform::xaml
