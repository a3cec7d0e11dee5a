/*
 * Looks machines up in the list that ComputeService holds and forwards guest actions to it,
 * keeping no state of its own.
 */
#include "host/compute/ComputeHost.h"

#include "host/compute/ComputeService.h"
#include "host/compute/ComputeText.h"

namespace platform::host {

std::optional<ComputeSystemInfo> FindComputeSystem(std::string_view id) {
    auto machines = ComputeService::Instance().Machines();
    std::string folded = FoldCase(id);
    std::optional<ComputeSystemInfo> stopped;
    // Walks from the end, so among equals the one listed last wins; a stopped machine is only
    // remembered while the search goes on. A list of stopped "VM1", running "vm1", stopped "vm1"
    // gives the running one.
    for (auto machine = machines.rbegin(); machine != machines.rend(); ++machine) {
        if (FoldCase(machine->Id) != folded) continue;
        if (machine->State != ComputeSystemState::Stopped) return *machine;
        if (!stopped) stopped = *machine;
    }
    return stopped;
}

std::optional<ComputeSystemInfo> FindComputeSystemByRuntimeId(std::string_view runtimeId) {
    // Accepts a GUID in braces as well: 38 characters less the two braces leave 36. Folding then
    // matches the lower-case RuntimeId.
    if (runtimeId.size() == 38 && runtimeId.front() == '{' && runtimeId.back() == '}')
        runtimeId = runtimeId.substr(1, 36);
    std::string folded = FoldCase(runtimeId);
    for (auto& machine : ComputeService::Instance().Machines())
        if (machine.RuntimeId == folded) return machine;
    return std::nullopt;
}

std::vector<ComputeSystemInfo> ComputeSystems() { return ComputeService::Instance().Machines(); }

bool ShutDownGuest(std::string_view id) { return ComputeService::Instance().ShutDownGuest(id); }

bool EndComputeSystemUnexpectedly(std::string_view id, const std::string& cause) {
    return ComputeService::Instance().EndUnexpectedly(id, cause);
}

bool SetGuestScreenSize(std::string_view id, GuestScreenSize size) {
    return ComputeService::Instance().SetGuestScreenSize(id, size);
}

}  // namespace platform::host
