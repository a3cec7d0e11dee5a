#pragma once
// The application's texts by key, read from the resource files beside the executable: first
// resources/Resources.resw, then one Resources.resw per language folder below it, each
// adding a candidate to the keys it holds.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <winrt/base.h>

namespace winrt::Windows::ApplicationModel::Resources::Core {

class ResourceCandidate {
public:
    ResourceCandidate(hstring value, hstring language) : value_(std::move(value)), language_(std::move(language)) {}
    hstring ValueAsString() const { return value_; }
    // The language folder the candidate came from; empty for the main file.
    hstring Language() const { return language_; }

private:
    hstring value_;
    hstring language_;
};

class ResourceCandidateVectorView {
public:
    explicit ResourceCandidateVectorView(const std::vector<ResourceCandidate>* items) : items_(items) {}
    std::uint32_t Size() const noexcept { return static_cast<std::uint32_t>(items_->size()); }
    ResourceCandidate GetAt(std::uint32_t index) const {
        if (index >= items_->size()) throw hresult_error(E_BOUNDS);
        return (*items_)[index];
    }

private:
    const std::vector<ResourceCandidate>* items_;
};

class NamedResource {
public:
    explicit NamedResource(std::shared_ptr<const std::vector<ResourceCandidate>> candidates)
        : candidates_(std::move(candidates)) {}
    ResourceCandidateVectorView Candidates() const { return ResourceCandidateVectorView(candidates_.get()); }

private:
    std::shared_ptr<const std::vector<ResourceCandidate>> candidates_;
};

class ResourceMap {
public:
    bool HasKey(std::wstring_view key) const;
    // ERROR_MRM_NAMED_RESOURCE_NOT_FOUND for an unknown key.
    NamedResource Lookup(std::wstring_view key) const;
    std::uint32_t Size() const noexcept { return static_cast<std::uint32_t>(entries_.size()); }

    // Calls `visit` with the rest of every key that starts with `prefix`, and its first text.
    void VisitPrefix(std::wstring_view prefix,
                     const std::function<void(std::wstring_view rest, const hstring& text)>& visit) const;

    // Reads the resource files of `folder`; raises ERROR_MRM_MAP_NOT_FOUND when the main file
    // is missing or unreadable.
    static std::shared_ptr<const ResourceMap> Load(const std::filesystem::path& folder);

private:
    void Add(const std::wstring& key, ResourceCandidate candidate);

    std::map<std::wstring, std::shared_ptr<std::vector<ResourceCandidate>>, std::less<>> entries_;
};

class ResourceManager {
public:
    // The process's manager.
    static ResourceManager& Current();
    // The texts of the application, read on first use.
    std::shared_ptr<const ResourceMap> MainResourceMap() const;

private:
    ResourceManager() = default;
};

}  // namespace winrt::Windows::ApplicationModel::Resources::Core
