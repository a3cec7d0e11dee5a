/*
 * Keeps the host-wide list of running machines in one state file and, in this process, the claims
 * that prove its own entries live. The functions work on what LiveEntries returns, the file's
 * entries less those whose claim nobody holds, and the ones that change the list write it back
 * whole. This read, change and write is one step only under HostStateLock: three functions take it
 * themselves, while ComputeSystemHoldingEndpoint relies on its caller. The mutex in HeldClaims is
 * taken after that lock and guards just the map.
 */
#include "host/compute/ComputeSystemRegistry.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include <winerror.h>

#include "host/HostState.h"
#include "host/compute/ComputeText.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

namespace {

// Accepts only lower-case digits with dashes at 8, 13, 18 and 23. The text becomes part of a file
// name, so nothing such as a slash or a dot may pass.
bool IsRuntimeIdText(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The claim's name comes from the runtime id, never from what the file says of it.
std::optional<std::string> ClaimOf(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto runtimeId = entry.find("RuntimeId");
    // The type is tested before get, which throws for a value that is not a string; a damaged
    // entry thus has no claim and does not stop the reading.
    if (runtimeId == entry.end() || !runtimeId->is_string() || !IsRuntimeIdText(runtimeId->get<std::string>()))
        return std::nullopt;
    return "machine-" + runtimeId->get<std::string>() + ".lock";
}

// The claim alone decides; the stored Pid is not consulted, so a process number used again by
// another program cannot keep an entry alive.
bool IsLive(const nlohmann::json& entry) {
    auto claim = ClaimOf(entry);
    return claim && IsHostStateClaimHeld(*claim);
}

// Call under HostStateLock. Dead entries leave only the returned copy, and the file itself shrinks
// at the next write, but their stale claims are removed at once.
nlohmann::json LiveEntries() {
    auto systems = ReadHostStateFile(ComputeSystemsStateFile);
    if (!systems.is_object()) return nlohmann::json::object();
    for (auto entry = systems.begin(); entry != systems.end();) {
        if (IsLive(*entry)) {
            ++entry;
            continue;
        }
        if (auto claim = ClaimOf(*entry)) RemoveStaleHostStateClaim(*claim);
        entry = systems.erase(entry);
    }
    return systems;
}

nlohmann::json FoldedEndpoints(const std::vector<std::string>& endpoints) {
    // Starts as an array because a default json value is null; a machine without endpoints is then
    // stored with [].
    auto folded = nlohmann::json::array();
    for (const auto& endpoint : endpoints) folded.push_back(FoldCase(endpoint));
    return folded;
}

// The claims this process holds for its machines, by runtime id.
struct HeldClaims {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<HostStateClaim>> byRuntimeId;
};

HeldClaims& Claims() {
    // Never destroyed: machines may still stop while the process exits.
    static HeldClaims& claims = *new HeldClaims;
    return claims;
}

}  // namespace

void ReserveComputeSystemId(const std::string& id, const std::string& runtimeId,
                            const std::vector<std::string>& endpoints) {
    std::string key = FoldCase(id);
    HostStateLock lock;
    auto systems = LiveEntries();
    if (systems.contains(key)) {
        const auto& holder = systems[key];
        throw ServiceFailure(HCS_E_SYSTEM_ALREADY_EXISTS, "A compute system with the id '" + id +
                                                              "' already exists (it runs in process " +
                                                              std::to_string(holder.value("Pid", 0L)) + ").");
    }
    nlohmann::json entry = {{"Id", id},
                            {"RuntimeId", runtimeId},
                            {"Pid", static_cast<long>(::getpid())},
                            {"Endpoints", FoldedEndpoints(endpoints)}};
    // The runtime id must have the form IsRuntimeIdText accepts, since the claim name is used
    // without a test. The claim is made before the file is written, so a failure here leaves the
    // file as it was, and a failed write takes the claim back.
    auto claim = std::make_unique<HostStateClaim>(*ClaimOf(entry));
    systems[key] = entry;
    try {
        WriteHostStateFile(ComputeSystemsStateFile, systems);
    } catch (...) {
        claim->Remove();
        throw;
    }
    std::lock_guard held(Claims().mutex);
    Claims().byRuntimeId[runtimeId] = std::move(claim);
}

void UpdateComputeSystemEndpoints(const std::string& id, const std::string& runtimeId,
                                  const std::vector<std::string>& endpoints) {
    std::string key = FoldCase(id);
    HostStateLock lock;
    auto systems = LiveEntries();
    auto found = systems.find(key);
    // The id may be gone or taken by a later machine; the runtime id tells them apart, and another
    // machine's endpoints stay untouched.
    if (found == systems.end() || found->value("RuntimeId", "") != runtimeId) return;
    (*found)["Endpoints"] = FoldedEndpoints(endpoints);
    WriteHostStateFile(ComputeSystemsStateFile, systems);
}

void ReleaseComputeSystemId(const std::string& id, const std::string& runtimeId) {
    std::string key = FoldCase(id);
    HostStateLock lock;
    auto systems = LiveEntries();
    auto found = systems.find(key);
    if (found != systems.end() && found->value("RuntimeId", "") == runtimeId) systems.erase(found);
    // Written even when no entry matched, which also stores the removal of dead entries.
    WriteHostStateFile(ComputeSystemsStateFile, systems);
    std::unique_ptr<HostStateClaim> claim;
    {
        std::lock_guard held(Claims().mutex);
        auto mine = Claims().byRuntimeId.find(runtimeId);
        if (mine == Claims().byRuntimeId.end()) return;
        // Moved out of the map so that the claim is removed after the mutex is released, though
        // still under the host state lock. A second release finds no claim and returns above.
        claim = std::move(mine->second);
        Claims().byRuntimeId.erase(mine);
    }
    claim->Remove();
}

std::optional<std::string> ComputeSystemHoldingEndpoint(const std::string& endpoint) {
    auto systems = LiveEntries();
    for (const auto& [key, entry] : systems.items()) {
        auto attached = entry.find("Endpoints");
        if (attached == entry.end() || !attached->is_array()) continue;
        // The comparison is exact and the stored ids are folded, so an endpoint with upper-case
        // letters would find nothing.
        for (const auto& each : *attached)
            if (each == endpoint) return entry.value("Id", key);
    }
    return std::nullopt;
}

}  // namespace platform::host
