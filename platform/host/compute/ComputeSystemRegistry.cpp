#include "host/compute/ComputeSystemRegistry.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include <winerror.h>

#include "host/compute/ComputeFailure.h"
#include "host/compute/ComputeText.h"
#include "testing/HostState.h"

namespace platform::host {

namespace {

// Field 22 of /proc/<pid>/stat: tells a process from a later one that got the same pid.
std::optional<std::uint64_t> ProcessStartTime(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto close = content.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(content.substr(close + 1));
    std::string field;
    for (int index = 3; fields >> field; ++index)
        if (index == 22) return std::stoull(field);
    return std::nullopt;
}

bool IsLive(const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("Pid") || !entry["Pid"].is_number_integer()) return false;
    long pid = entry["Pid"].get<long>();
    if (pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    if (entry.contains("ProcessStart") && entry["ProcessStart"].is_number_unsigned()) {
        auto start = ProcessStartTime(pid);
        if (start && *start != entry["ProcessStart"].get<std::uint64_t>()) return false;
    }
    return true;
}

nlohmann::json LiveEntries() {
    auto systems = ReadHostStateFile(ComputeSystemsStateFile);
    if (!systems.is_object()) return nlohmann::json::object();
    for (auto entry = systems.begin(); entry != systems.end();) {
        if (IsLive(*entry))
            ++entry;
        else
            entry = systems.erase(entry);
    }
    return systems;
}

}  // namespace

void ReserveComputeSystemId(const std::string& id, const std::string& runtimeId) {
    std::string key = FoldCase(id);
    HostStateLock lock;
    auto systems = LiveEntries();
    if (systems.contains(key)) {
        const auto& holder = systems[key];
        throw ComputeFailure(HCS_E_SYSTEM_ALREADY_EXISTS,
                             "A compute system with the id '" + id + "' already exists (it runs in process " +
                                 std::to_string(holder.value("Pid", 0L)) + ").");
    }
    long pid = ::getpid();
    nlohmann::json entry = {{"Id", id}, {"RuntimeId", runtimeId}, {"Pid", pid}};
    if (auto start = ProcessStartTime(pid)) entry["ProcessStart"] = *start;
    systems[key] = entry;
    WriteHostStateFile(ComputeSystemsStateFile, systems);
}

void ReleaseComputeSystemId(const std::string& id, const std::string& runtimeId) {
    std::string key = FoldCase(id);
    HostStateLock lock;
    auto systems = LiveEntries();
    auto found = systems.find(key);
    if (found != systems.end() && found->value("RuntimeId", "") == runtimeId) systems.erase(found);
    WriteHostStateFile(ComputeSystemsStateFile, systems);
}

}  // namespace platform::host
