#pragma once
// What a QEMU machine's hardware is beyond its document: where each adapter sits, the memory
// added while it ran, the generation of its devices. A restored machine is built to the same layout.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/compute/qemu/QemuDevices.h"

namespace platform::host {

struct QemuLayout {
    std::map<int, std::string> Nics;  // slot -> endpoint id (lower case)
    // slot -> MAC of an adapter removed while the guest still holds it
    std::map<int, std::string> Leaving;
    std::vector<std::uint64_t> MemoryDevicesMB;
    // A new machine gets today's devices; a restored one those it was saved with.
    DeviceSet Devices = CurrentDeviceSet;
    nlohmann::json ToJson() const;
    static QemuLayout FromJson(const nlohmann::json& value);

    // Gives each connected adapter (MAC by endpoint) a slot: the one a saved layout gave it, else
    // the first free one; slots of adapters no longer there are freed. Throws when they do not fit.
    void PlaceAdapters(const std::map<std::string, std::string>& connected);
    // The first slot neither taken nor still held by a leaving adapter; NetworkSlots when none.
    int FreeNicSlot() const;
};

}  // namespace platform::host
