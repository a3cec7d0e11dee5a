#include "host/network/NetworkEndpointStore.h"

#include <cstdio>
#include <random>

#include <winerror.h>

#include "host/HostState.h"
#include "host/compute/ComputeSystemRegistry.h"
#include "host/network/NetworkService.h"

namespace platform::host {

namespace {

constexpr const char* StateFile = "network-endpoints.json";

// The host state file: {"Endpoints": {"<id>": <properties>}, "CreatedBy": {"<id>": "<claim>"}}.
// An endpoint stays while the process that created it lives or a live compute system has it
// attached. Any other endpoint no configuration can name again: its creator ended before it
// could write the id down (killed during a start), or the machine it served has stopped and
// its next start makes it anew under the id its configuration holds. Such endpoints are
// reclaimed, together with their MAC addresses.
struct EndpointState {
    nlohmann::json endpoints = nlohmann::json::object();
    nlohmann::json creators = nlohmann::json::object();
};

bool IsHeld(const std::string& id, const nlohmann::json& creators) {
    auto creator = creators.find(id);
    if (creator != creators.end() && creator->is_string() && IsHostStateClaimHeld(creator->get<std::string>()))
        return true;
    return ComputeSystemHoldingEndpoint(id).has_value();
}

// Call under the lock.
EndpointState LoadEndpoints() {
    EndpointState state;
    auto stored = ReadHostStateFile(StateFile);
    if (!stored.is_object()) return state;
    if (stored.contains("Endpoints") && stored["Endpoints"].is_object()) state.endpoints = stored["Endpoints"];
    if (stored.contains("CreatedBy") && stored["CreatedBy"].is_object()) state.creators = stored["CreatedBy"];
    for (auto endpoint = state.endpoints.begin(); endpoint != state.endpoints.end();) {
        if (IsHeld(endpoint.key(), state.creators)) {
            ++endpoint;
            continue;
        }
        if (auto creator = state.creators.find(endpoint.key()); creator != state.creators.end() && creator->is_string())
            RemoveStaleHostStateClaim(creator->get<std::string>());
        state.creators.erase(endpoint.key());
        endpoint = state.endpoints.erase(endpoint);
    }
    return state;
}

void SaveEndpoints(const EndpointState& state) {
    nlohmann::json creators = nlohmann::json::object();
    for (const auto& [id, creator] : state.creators.items())
        if (state.endpoints.contains(id)) creators[id] = creator;
    WriteHostStateFile(StateFile, nlohmann::json{{"Endpoints", state.endpoints}, {"CreatedBy", creators}});
}

bool MacAddressInUse(const nlohmann::json& endpoints, const std::string& text) {
    for (const auto& [id, endpoint] : endpoints.items())
        if (endpoint.value("MacAddress", std::string()) == text) return true;
    return false;
}

std::string PickMacAddress(const nlohmann::json& endpoints) {
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> byte(0, 255);
    // The pool has 2^24 addresses; a host holds a handful of endpoints, so this ends at once.
    for (;;) {
        MacAddress address{0x00,
                           0x15,
                           0x5D,
                           static_cast<std::uint8_t>(byte(generator)),
                           static_cast<std::uint8_t>(byte(generator)),
                           static_cast<std::uint8_t>(byte(generator))};
        std::string text = FormatMacAddress(address);
        if (!MacAddressInUse(endpoints, text)) return text;
    }
}

}  // namespace

std::string NetworkGuidText(const GUID& id) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", id.Data1, id.Data2, id.Data3,
                  id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                  id.Data4[7]);
    return text;
}

nlohmann::json CreateEndpointRecord(const EndpointRequest& request) {
    HostStateLock lock;
    auto state = LoadEndpoints();
    auto& endpoints = state.endpoints;
    if (endpoints.contains(request.id))
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
                             "An endpoint with the id " + request.id + " already exists.");
    std::string macAddress;
    if (request.macAddress) {
        macAddress = FormatMacAddress(*request.macAddress);
        if (MacAddressInUse(endpoints, macAddress))
            throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
                                 "The MAC address " + macAddress + " is already in use by another endpoint.");
    } else {
        macAddress = PickMacAddress(endpoints);
    }
    nlohmann::json properties = {
        {"ID", request.id},
        {"HostComputeNetwork", request.network},
        {"HostComputeNetworkName", "Default Switch"},
        {"Owner", request.owner},
        {"MacAddress", macAddress},
        {"SchemaVersion", {{"Major", 2}, {"Minor", 0}}},
    };
    endpoints[request.id] = properties;
    state.creators[request.id] = ProcessHostStateClaim();
    SaveEndpoints(state);
    return properties;
}

nlohmann::json EndpointRecordProperties(const std::string& id) {
    HostStateLock lock;
    auto endpoints = LoadEndpoints().endpoints;
    auto found = endpoints.find(id);
    if (found == endpoints.end())
        throw ServiceFailure(HCN_E_ENDPOINT_NOT_FOUND, "The endpoint " + id + " was not found.");
    return *found;
}

void DeleteEndpointRecord(const std::string& id) {
    HostStateLock lock;
    auto state = LoadEndpoints();
    if (!state.endpoints.contains(id))
        throw ServiceFailure(HCN_E_ENDPOINT_NOT_FOUND, "The endpoint " + id + " was not found.");
    // As the real service: an endpoint in use by a machine stays until the machine lets it go.
    if (auto machine = ComputeSystemHoldingEndpoint(id))
        throw ServiceFailure(HCN_E_ENDPOINT_ALREADY_ATTACHED, "The endpoint " + id +
                                                                  " is attached to the compute system '" + *machine +
                                                                  "' and cannot be deleted.");
    state.endpoints.erase(id);
    SaveEndpoints(state);
}

std::vector<NetworkEndpointRecord> NetworkEndpoints() {
    HostStateLock lock;
    std::vector<NetworkEndpointRecord> records;
    auto endpoints = LoadEndpoints().endpoints;
    for (const auto& [id, endpoint] : endpoints.items()) {
        records.push_back({id, endpoint.value("HostComputeNetwork", std::string()),
                           endpoint.value("Owner", std::string()), endpoint.value("MacAddress", std::string())});
    }
    return records;
}

}  // namespace platform::host
