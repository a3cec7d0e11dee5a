#include "host/network/NetworkEndpointStore.h"

#include <cstdio>
#include <random>

#include <winerror.h>

#include "testing/HostState.h"
#include "testing/NetworkService.h"

namespace platform::host {

namespace {

constexpr const char* StateFile = "network-endpoints.json";

nlohmann::json LoadEndpoints() {
    auto state = ReadHostStateFile(StateFile);
    if (state.is_object() && state.contains("Endpoints") && state["Endpoints"].is_object()) return state["Endpoints"];
    return nlohmann::json::object();
}

void SaveEndpoints(const nlohmann::json& endpoints) {
    WriteHostStateFile(StateFile, nlohmann::json{{"Endpoints", endpoints}});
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
        MacAddress address{0x00, 0x15, 0x5D, static_cast<std::uint8_t>(byte(generator)),
                           static_cast<std::uint8_t>(byte(generator)), static_cast<std::uint8_t>(byte(generator))};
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
    auto endpoints = LoadEndpoints();
    if (endpoints.contains(request.id))
        throw NetworkServiceError(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
                                  "An endpoint with the id " + request.id + " already exists.");
    std::string macAddress;
    if (request.macAddress) {
        macAddress = FormatMacAddress(*request.macAddress);
        if (MacAddressInUse(endpoints, macAddress))
            throw NetworkServiceError(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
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
    SaveEndpoints(endpoints);
    return properties;
}

nlohmann::json EndpointRecordProperties(const std::string& id) {
    HostStateLock lock;
    auto endpoints = LoadEndpoints();
    auto found = endpoints.find(id);
    if (found == endpoints.end())
        throw NetworkServiceError(HCN_E_ENDPOINT_NOT_FOUND, "The endpoint " + id + " was not found.");
    return *found;
}

void DeleteEndpointRecord(const std::string& id) {
    HostStateLock lock;
    auto endpoints = LoadEndpoints();
    if (endpoints.erase(id) == 0)
        throw NetworkServiceError(HCN_E_ENDPOINT_NOT_FOUND, "The endpoint " + id + " was not found.");
    SaveEndpoints(endpoints);
}

std::vector<NetworkEndpointRecord> NetworkEndpoints() {
    HostStateLock lock;
    std::vector<NetworkEndpointRecord> records;
    auto endpoints = LoadEndpoints();
    for (const auto& [id, endpoint] : endpoints.items()) {
        records.push_back({id, endpoint.value("HostComputeNetwork", std::string()),
                           endpoint.value("Owner", std::string()), endpoint.value("MacAddress", std::string())});
    }
    return records;
}

}  // namespace platform::host
