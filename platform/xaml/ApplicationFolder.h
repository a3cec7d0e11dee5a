#pragma once
// Where the application's own files are: the "resources" folder beside the executable holds
// the page markup and the texts. "ms-appx:///Name" names a file in it.
#include <filesystem>
#include <string_view>

namespace platform::xaml {

std::filesystem::path ResourceFolder();

// The file an "ms-appx:///" address names; E_INVALIDARG for any other address.
std::filesystem::path ResolveApplicationUri(std::wstring_view uri);

// Points the application at another resources folder for the life of the object and drops
// what was read from the previous one. For tests.
class ScopedResourceFolder {
public:
    explicit ScopedResourceFolder(const std::filesystem::path& folder);
    ~ScopedResourceFolder();
    ScopedResourceFolder(const ScopedResourceFolder&) = delete;
    ScopedResourceFolder& operator=(const ScopedResourceFolder&) = delete;

private:
    std::filesystem::path previous_;
    bool hadPrevious_;
};

// Drops the texts read so far, so that the next lookup reads the resource file again.
void ResetResourceCache();

}  // namespace platform::xaml
