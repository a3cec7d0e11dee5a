/*
 * Looks texts up in the main resource map, with a fallback for unknown keys.
 */
#include "xamlhost/LocalizedStrings.h"

#include <winrt/Windows.ApplicationModel.Resources.h>

winrt::hstring GetLocalizedString(const winrt::hstring& key, const winrt::hstring& fallback) {
    using winrt::Windows::ApplicationModel::Resources::Core::ResourceManager;
    auto map = ResourceManager::Current().MainResourceMap();
    if (!map->HasKey(key)) return fallback;
    // HasKey has ruled out unknown keys by now; of several candidates the first is taken.
    return map->Lookup(key).Candidates().GetAt(0).ValueAsString();
}

winrt::hstring GetLocalizedStringOrKey(const winrt::hstring& key) { return GetLocalizedString(key, key); }
