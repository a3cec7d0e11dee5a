#pragma once
// The endpoints of the host, kept in the host state. Every operation takes the host lock, so
// that processes creating endpoints at the same time see each other's addresses and ids.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <minwindef.h>

#include "host/network/NetworkMacAddress.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

// Lower-case 8-4-4-4-12, no braces: the form ids take in documents and in the host state.
std::string NetworkGuidText(const GUID& id);

struct EndpointRequest {
    std::string id;
    std::string network;
    std::string owner;
    std::optional<MacAddress> macAddress;  // none: the service picks one
};

// Returns the new endpoint's properties document.
nlohmann::json CreateEndpointRecord(const EndpointRequest& request);
nlohmann::json EndpointRecordProperties(const std::string& id);
void DeleteEndpointRecord(const std::string& id);

}  // namespace platform::host
