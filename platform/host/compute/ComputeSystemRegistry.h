#pragma once
// The compute system ids in use on the host, shared by every process, so that one machine
// never runs twice. Host state file:
//   {"<id, lower case>": {"Id": "<id>", "RuntimeId": "<guid>", "Pid": <process, for messages>,
//                         "Endpoints": ["<endpoint id, lower case>", ...]}}
// An entry counts only while its process holds the machine's claim "machine-<runtime id>.lock"
// (HostState.h); entries of ended processes, and entries nobody's process ever held, are
// dropped whenever the file is read.
#include <optional>
#include <string>
#include <vector>

namespace platform::host {

inline constexpr char ComputeSystemsStateFile[] = "compute-systems.json";

// Throws ServiceFailure HCS_E_SYSTEM_ALREADY_EXISTS when a live process holds the id.
// `endpoints`: the network endpoints the machine's adapters are attached to.
void ReserveComputeSystemId(const std::string& id, const std::string& runtimeId,
                            const std::vector<std::string>& endpoints = {});
// The machine's adapters changed while it runs.
void UpdateComputeSystemEndpoints(const std::string& id, const std::string& runtimeId,
                                  const std::vector<std::string>& endpoints);
// Drops the entry if it is still the one this machine made.
void ReleaseComputeSystemId(const std::string& id, const std::string& runtimeId);

// The id of the live compute system the endpoint (lower-case GUID text) is attached to. Call
// under the host state lock.
std::optional<std::string> ComputeSystemHoldingEndpoint(const std::string& endpoint);

}  // namespace platform::host
