#pragma once
// Changes to a running machine: a request names a resource of the machine by its path, says
// whether it is added, removed or updated, and carries the resource's new settings. A request
// is checked completely against the machine before anything of it is applied.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/compute/ComputeSystemDocumentCheck.h"
#include "host/compute/MachineModel.h"

namespace platform::host {

struct AppliedModification {
    nlohmann::json Configuration;        // the machine's document with the change made
    std::vector<MachineFile> Files;      // files the change makes the machine open
    std::vector<std::string> Endpoints;  // network endpoints it attaches the machine to
    std::string Description;             // "Add VirtualMachine/Devices/ComPorts/0", for the trace
    MachineChange Change;                // what changed, for the engine
};

// Throws ServiceFailure: HCS_E_INVALID_JSON for a request that is not JSON, misses a member
// or has one of the wrong type; E_INVALIDARG for an unknown resource, a request type the
// resource does not take or settings that do not fit; ERROR_NOT_FOUND (as HRESULT) when the
// resource to remove or update does not exist, ERROR_ALREADY_EXISTS when the one to add does.
AppliedModification ApplyModification(const nlohmann::json& configuration, std::string_view request);

}  // namespace platform::host
