/*
 * Reads .resw files into a map from key to a list of candidates and keeps one such map for the
 * process. The file in the resource folder is read first, then those of its direct subfolders in
 * sorted order, so a text from the main file heads its key's list. The first request loads the map
 * under a mutex and later ones share it. A reset only drops the cached pointer: existing holders
 * keep their map, and the next request reads the files again.
 */
#include <winrt/Windows.ApplicationModel.Resources.h>

#include <algorithm>
#include <mutex>

#include <pugixml.hpp>

#include "kernel/UtfText.h"

#include "xaml/ApplicationFolder.h"

namespace winrt::Windows::ApplicationModel::Resources::Core {

namespace {

constexpr char resourceFileName[] = "Resources.resw";

std::mutex cacheMutex;
// Guarded by cacheMutex. The map is filled completely before it is stored here and is handed out
// as const.
std::shared_ptr<const ResourceMap> cachedMap;

hstring FileText(const std::filesystem::path& path) { return hstring(platform::Utf8ToWide(path.string())); }

// Reads one .resw file into `add`; false with a reason when it cannot be read.
template <class Add>
bool ReadResourceFile(const std::filesystem::path& path, Add add, std::wstring& reason) {
    pugi::xml_document document;
    // The encoding is detected per file. Nothing is added until the file has parsed and its root
    // is found, so a file that fails contributes no entries.
    auto result = document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto);
    if (!result) {
        reason = platform::Utf8ToWide(result.description());
        return false;
    }
    auto root = document.child("root");
    if (!root) {
        reason = L"it has no <root> element";
        return false;
    }
    for (auto data : root.children("data")) {
        std::string name = data.attribute("name").value();
        if (name.empty()) continue;
        // Typed entries (images, files) are not texts.
        if (data.attribute("type") || data.attribute("mimetype")) continue;
        // A missing <value> gives an empty text, and so does one holding only white space, which
        // parse_default drops.
        add(platform::Utf8ToWide(name), platform::Utf8ToWide(data.child("value").text().get()));
    }
    return true;
}

}  // namespace

bool ResourceMap::HasKey(std::wstring_view key) const { return entries_.find(key) != entries_.end(); }

NamedResource ResourceMap::Lookup(std::wstring_view key) const {
    auto found = entries_.find(key);
    if (found == entries_.end())
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_MRM_NAMED_RESOURCE_NOT_FOUND),
                            hstring(L"NamedResource Not Found: " + std::wstring(key)));
    return NamedResource(found->second);
}

void ResourceMap::VisitPrefix(std::wstring_view prefix,
                              const std::function<void(std::wstring_view rest, const hstring& text)>& visit) const {
    // Needs ordered keys: those sharing a prefix lie together, starting at lower_bound. With
    // "A/x", "Save/Text" and "Sb", the prefix "Save/" visits "Text" and stops at "Sb".
    for (auto entry = entries_.lower_bound(prefix); entry != entries_.end(); ++entry) {
        std::wstring_view key = entry->first;
        if (key.substr(0, prefix.size()) != prefix) break;
        // Only the first candidate is passed on. The rest is a view into the map's key, so a
        // visitor that keeps it must copy it.
        if (!entry->second->empty()) visit(key.substr(prefix.size()), entry->second->front().ValueAsString());
    }
}

void ResourceMap::Add(const std::wstring& key, ResourceCandidate candidate) {
    // A new key starts as a null pointer and gets its list here. A repeated key appends, so the
    // earliest text stays in front.
    auto& candidates = entries_[key];
    if (!candidates) candidates = std::make_shared<std::vector<ResourceCandidate>>();
    candidates->push_back(std::move(candidate));
}

std::shared_ptr<const ResourceMap> ResourceMap::Load(const std::filesystem::path& folder) {
    auto map = std::shared_ptr<ResourceMap>(new ResourceMap());
    std::wstring reason;
    auto mainFile = folder / resourceFileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(mainFile, error)) {
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_MRM_MAP_NOT_FOUND),
                            hstring(L"ResourceMap Not Found: the resource file " + FileText(mainFile).str() +
                                    L" is missing."));
    }
    auto addTo = [&map](const hstring& language) {
        // The map is captured by reference, so these callbacks must not outlive Load; the language
        // is copied into each.
        return [&map, language](std::wstring key, std::wstring value) {
            map->Add(key, ResourceCandidate(hstring(value), language));
        };
    };
    if (!ReadResourceFile(mainFile, addTo(hstring()), reason))
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_MRM_MAP_NOT_FOUND),
                            hstring(L"ResourceMap Not Found: the resource file " + FileText(mainFile).str() +
                                    L" cannot be read: " + reason));

    std::vector<std::filesystem::path> languages;
    // If the folder cannot be opened, the error code makes the loop empty instead of throwing.
    // Subfolders without a resource file are passed over.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_directory(error) && std::filesystem::is_regular_file(entry.path() / resourceFileName, error))
            languages.push_back(entry.path());
    // Directory order is unspecified; sorting gives the candidates the same order on every load.
    std::sort(languages.begin(), languages.end());
    for (const auto& language : languages) {
        auto file = language / resourceFileName;
        // The folder's name becomes the language. One unreadable language file fails the whole
        // load.
        if (!ReadResourceFile(file, addTo(FileText(language.filename())), reason))
            throw hresult_error(HRESULT_FROM_WIN32(ERROR_MRM_MAP_NOT_FOUND),
                                hstring(L"ResourceMap Not Found: the resource file " + FileText(file).str() +
                                        L" cannot be read: " + reason));
    }
    return map;
}

ResourceManager& ResourceManager::Current() {
    // Never destroyed: threads still running while the process exits use it.
    static ResourceManager& manager = *new ResourceManager;
    return manager;
}

std::shared_ptr<const ResourceMap> ResourceManager::MainResourceMap() const {
    std::lock_guard lock(cacheMutex);
    // Loading under the lock makes other threads wait instead of reading the files twice. If it
    // throws, the cache stays empty and the next call tries again.
    if (!cachedMap) cachedMap = ResourceMap::Load(platform::xaml::ResourceFolder());
    return cachedMap;
}

}  // namespace winrt::Windows::ApplicationModel::Resources::Core

namespace platform::xaml {

void ResetResourceCache() {
    std::lock_guard lock(winrt::Windows::ApplicationModel::Resources::Core::cacheMutex);
    winrt::Windows::ApplicationModel::Resources::Core::cachedMap.reset();
}

}  // namespace platform::xaml
