/*
 * Sorts the adapters of a running machine and of its file into those to keep, detach and attach.
 * One pass over the running list settles the removed, unchanged and changed ones, and a second
 * over the file list picks up the new ones. It only computes the plan and touches no adapter.
 */
#include "window/ReloadPlan.h"

#include <algorithm>

namespace {

// Independent of the locale: 'Q' becomes 'q', and bytes of multi-byte UTF-8 characters pass
// through.
constexpr char FoldAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The result points into `adapters`, so it is valid only while that vector is unchanged.
const NetworkAdapterSettings* FindByEndpointId(const std::vector<NetworkAdapterSettings>& adapters,
                                               const std::string& endpointId) {
    auto found = std::find_if(adapters.begin(), adapters.end(),
                              [&](const NetworkAdapterSettings& adapter) { return adapter.EndpointId == endpointId; });
    return found == adapters.end() ? nullptr : &*found;
}

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    // Giving both ends makes texts of different length unequal without reading past the shorter
    // one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

NetworkAdapterChanges CompareNetworkAdapters(const std::vector<NetworkAdapterSettings>& running,
                                             const std::vector<NetworkAdapterSettings>& file) {
    NetworkAdapterChanges changes;
    for (const auto& adapter : running) {
        const NetworkAdapterSettings* match = FindByEndpointId(file, adapter.EndpointId);
        if (!match) {
            changes.Remove.push_back(adapter);
        } else if (match->Connected == adapter.Connected &&
                   EqualsIgnoringAsciiCase(match->MacAddress, adapter.MacAddress)) {
            changes.Unchanged.push_back(adapter);
        } else {
            // A changed adapter that is attached lands in both lists: a new MacAddress means
            // detaching the running entry and attaching the file's.
            if (adapter.Connected) changes.Remove.push_back(adapter);
            changes.Add.push_back(*match);
        }
    }
    for (const auto& adapter : file)
        if (!FindByEndpointId(running, adapter.EndpointId)) changes.Add.push_back(adapter);
    return changes;
}
