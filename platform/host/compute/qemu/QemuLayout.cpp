// A QEMU machine's layout: its record in a saved state, and where its adapters go.
#include "host/compute/qemu/QemuLayout.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include <winerror.h>

#include "kernel/ServiceFailure.h"

namespace platform::host {

// JSON object keys are text, so slot 2 is written as "2" and FromJson turns it back into a number.
nlohmann::json QemuLayout::ToJson() const {
    nlohmann::json nics = nlohmann::json::object();
    for (const auto& [slot, endpoint] : Nics) nics[std::to_string(slot)] = endpoint;
    nlohmann::json leaving = nlohmann::json::object();
    for (const auto& [slot, mac] : Leaving) leaving[std::to_string(slot)] = mac;
    return {{"NetworkSlots", nics},
            {"LeavingSlots", leaving},
            {"MemoryDevicesMB", MemoryDevicesMB},
            {"DeviceSet", static_cast<int>(Devices)}};
}

// A missing slot map or memory list makes at() throw, and the handler below reports it as invalid
// data. The device set alone may be absent.
QemuLayout QemuLayout::FromJson(const nlohmann::json& value) {
    QemuLayout layout;
    try {
        for (const auto& [slot, endpoint] : value.at("NetworkSlots").items())
            layout.Nics[std::stoi(slot)] = endpoint.get<std::string>();
        for (const auto& [slot, mac] : value.at("LeavingSlots").items())
            layout.Leaving[std::stoi(slot)] = mac.get<std::string>();
        layout.MemoryDevicesMB = value.at("MemoryDevicesMB").get<std::vector<std::uint64_t>>();
        // Saved before the sets were counted: the earlier one.
        int set = value.value("DeviceSet", static_cast<int>(DeviceSet::Vga));
        // Checked before the cast, so that the enum holds a known set: with sets 1 and 2, both 0
        // and 3 are refused.
        if (set < static_cast<int>(DeviceSet::Vga) || set > static_cast<int>(CurrentDeviceSet))
            throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                                 "The saved state was made with a device set this engine does not know (" +
                                     std::to_string(set) + "); a newer version of the program saved it.");
        layout.Devices = static_cast<DeviceSet>(set);
    } catch (const ServiceFailure&) {
        // The refusal above already has its own message and passes on unchanged.
        throw;
    } catch (const std::exception& error) {
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                             std::string("The saved state does not describe a machine of this engine: ") +
                                 error.what());
    }
    return layout;
}

// With slots 0 and 1 in use and 2 still leaving, the answer is 3. With all six held it is 6, which
// is no slot, so callers compare with NetworkSlots before using it.
int QemuLayout::FreeNicSlot() const {
    int slot = 0;
    while (slot < NetworkSlots && (Nics.count(slot) || Leaving.count(slot))) ++slot;
    return slot;
}

// Ids are compared as they stand, so both maps need the same letter case. Leaving slots are not
// touched: a restored machine still needs those devices.
void QemuLayout::PlaceAdapters(const std::map<std::string, std::string>& connected) {
    // Stale slots are freed before new adapters are placed, so that a replaced adapter's slot can
    // be reused at once.
    for (auto slot = Nics.begin(); slot != Nics.end();)
        slot = connected.count(slot->second) ? std::next(slot) : Nics.erase(slot);
    // The map is sorted, so new adapters take free slots in the order of their endpoint ids.
    for (const auto& [endpoint, mac] : connected) {
        bool placed = std::any_of(Nics.begin(), Nics.end(),
                                  [&](const auto& entry) { return entry.second == endpoint; });
        if (placed) continue;
        int slot = FreeNicSlot();
        if (slot == NetworkSlots)
            throw ServiceFailure(E_INVALIDARG, "The machine has more network adapters than this host offers (" +
                                                   std::to_string(NetworkSlots) + ").");
        Nics[slot] = endpoint;
    }
}

}  // namespace platform::host
