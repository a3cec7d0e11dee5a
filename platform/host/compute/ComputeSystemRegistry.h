#pragma once
// The compute system ids in use on the host, shared by every process, so that one machine
// never runs twice. Host state file:
//   {"<id, lower case>": {"Id": "<id>", "RuntimeId": "<guid>", "Pid": <process>,
//                         "ProcessStart": <start time of the process, clock ticks since boot>}}
// Entries of processes that have ended are dropped whenever the file is read.
#include <string>

namespace platform::host {

inline constexpr char ComputeSystemsStateFile[] = "compute-systems.json";

// Throws ComputeFailure HCS_E_SYSTEM_ALREADY_EXISTS when a live process holds the id.
void ReserveComputeSystemId(const std::string& id, const std::string& runtimeId);
// Drops the entry if it is still the one this machine made.
void ReleaseComputeSystemId(const std::string& id, const std::string& runtimeId);

}  // namespace platform::host
