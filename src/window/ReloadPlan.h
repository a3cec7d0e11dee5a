#pragma once
// What a reload changes in the network adapters of a running machine, decided from the running
// list and the list just read from the file.
#include <string_view>
#include <vector>

#include "config/VmConfig.h"

// Equal after folding the ASCII letters to one case; every other byte compares as it is.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

struct NetworkAdapterChanges {
    std::vector<NetworkAdapterSettings> Unchanged;  // running adapters that stay as they are
    std::vector<NetworkAdapterSettings> Remove;     // running adapters to detach
    std::vector<NetworkAdapterSettings> Add;        // file adapters to attach (or keep detached)
};

// Adapters are matched by EndpointId, byte for byte; with two of the same id in one list the
// first is the one found. A match with the same Connected state and the same MacAddress
// (ignoring case) is unchanged. Otherwise the file's adapter is added, and the running one is
// removed if it is attached: a disconnected adapter was never attached. A running adapter
// that the file no longer names is removed whatever its state, and a file adapter whose id is
// not running is added.
NetworkAdapterChanges CompareNetworkAdapters(const std::vector<NetworkAdapterSettings>& running,
                                             const std::vector<NetworkAdapterSettings>& file);
