#include "host/services/ServiceControl.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <errhandlingapi.h>
#include <winerror.h>
#include <winsvc.h>

#include "host/FaultInjection.h"
#include "host/process/ProcessLastError.h"
#include "host/process/ProcessToken.h"
#include "kernel/UtfText.h"

namespace platform::host {

namespace {

// `next` is the index of the step the coming query reports, while `current` is the state a start
// request is judged by. `script` must hold at least one step, since the code takes its front and
// its last element unchecked.
struct Service {
    bool installed = true;
    std::vector<ServiceStatusStep> script;
    std::size_t next = 0;
    ServiceStatusStep current;
    DWORD startRefusal = 0;                     // the error of a refused start request, 0 for none
    std::vector<ServiceStatusStep> afterStart;  // the script an accepted start request begins
};

// In milliseconds, the unit of dwWaitHint.
constexpr DWORD StartWaitHint = 3000;

// An unset or unknown setting means a running service. With "stopped", queries report
// SERVICE_STOPPED until a start is accepted, then SERVICE_START_PENDING at checkpoints 1 and 2,
// then SERVICE_RUNNING from there on.
Service ServiceFromEnvironment() {
    const char* setting = std::getenv("KIVOTOS_HOST_VMMS");
    std::string value = setting ? setting : "running";
    Service service;
    const ServiceStatusStep stopped{SERVICE_STOPPED};
    if (value == "stopped") {
        service.script = {stopped};
        service.afterStart = {{SERVICE_START_PENDING, 1, StartWaitHint},
                              {SERVICE_START_PENDING, 2, StartWaitHint},
                              {SERVICE_RUNNING}};
    } else if (value == "disabled") {
        service.script = {stopped};
        service.startRefusal = ERROR_SERVICE_DISABLED;
    } else if (value == "missing") {
        service.installed = false;
        // Still needed for a service that is not installed, because the front of the script is
        // read below.
        service.script = {stopped};
    } else if (value == "failing") {
        service.script = {stopped};
        // Ending in SERVICE_STOPPED lets the service be started again once a query has reported
        // that step.
        service.afterStart = {{SERVICE_START_PENDING, 1, StartWaitHint}, stopped};
    } else if (value == "hanging") {
        service.script = {stopped};
        // The last step of a script repeats, so the service stays pending at checkpoint 1 however
        // often it is queried.
        service.afterStart = {{SERVICE_START_PENDING, 1, StartWaitHint}};
    } else {
        service.script = {{SERVICE_RUNNING}};
    }
    service.current = service.script.front();
    return service;
}

// Hold `mutex` around every use of the other members, Vmms() included, which takes no lock itself.
struct Manager {
    std::mutex mutex;
    bool initialised = false;
    Service vmms;
    // Open handles: the service each names (empty for the manager itself) and its access.
    struct Open {
        std::string service;
        DWORD access;
    };
    std::unordered_map<std::uintptr_t, Open> handles;
    // Only ever grows, so the value of a closed handle is not handed out again and stays invalid.
    // The first handle is 0x5C0008.
    std::uintptr_t next = 0x5C0000;

    Service& Vmms() {
        if (!initialised) {
            vmms = ServiceFromEnvironment();
            initialised = true;
        }
        return vmms;
    }
};

Manager& TheManager() {
    // Never destroyed: threads still running while the process exits use it.
    static Manager& manager = *new Manager;
    return manager;
}

// Service names are compared without regard to case, as on Windows.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

// Replaces the whole service: it becomes installed, with no start refusal and no script to follow
// a start. Another service name or an empty list changes nothing. Handles already open stay valid
// and see the new script.
void ScriptServiceStates(std::string_view service, std::vector<ServiceStatusStep> steps) {
    auto& manager = TheManager();
    std::lock_guard lock(manager.mutex);
    if (Lower(service) != "vmms" || steps.empty()) return;
    // Going through Vmms() marks the service as initialised; otherwise the next access would load
    // it from the environment over this script.
    Service& vmms = manager.Vmms();
    vmms = Service{};
    vmms.script = std::move(steps);
    vmms.current = vmms.script.front();
}

// Only drops the mark: the environment is read again at the next access, and open handles stay in
// the table.
void ResetServices() {
    auto& manager = TheManager();
    std::lock_guard lock(manager.mutex);
    manager.initialised = false;
}

}  // namespace platform::host

using namespace platform;
using namespace platform::host;

namespace {

std::optional<Manager::Open> Lookup(Manager& manager, SC_HANDLE handle) {
    auto found = manager.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == manager.handles.end()) return std::nullopt;
    return found->second;
}

// Whether `handle` is an open service granted `access`; false with ERROR_INVALID_HANDLE (a
// handle of no service, or of the manager) or ERROR_ACCESS_DENIED.
bool CheckServiceHandle(Manager& manager, SC_HANDLE handle, DWORD access) {
    auto open = Lookup(manager, handle);
    if (!open || open->service.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Callers pass a single right, so one common bit is enough.
    if (!(open->access & access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

SC_HANDLE Insert(Manager& manager, std::string service, DWORD access) {
    manager.next += 8;
    manager.handles.emplace(manager.next, Manager::Open{std::move(service), access});
    return reinterpret_cast<SC_HANDLE>(manager.next);
}

// Keeps a null argument apart from an empty string in the recorded call.
nlohmann::json Text(LPCWSTR text) { return text ? nlohmann::json(WideToUtf8(text)) : nlohmann::json(nullptr); }

// Rights a standard user's process is not given on a system service.
constexpr DWORD AdministrativeServiceRights = ~(SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | 0x0008u /* enumerate */ |
                                                0x0080u /* interrogate */ | 0x00020000u /* read control */);

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) noexcept {
    RecordCall("OpenSCManagerW",
               {{"machine", Text(machineName)}, {"database", Text(databaseName)}, {"access", desiredAccess}});
    if (TakeInjectedWin32Failure("OpenSCManagerW")) return nullptr;
    if (machineName && *machineName) {
        // Only the local machine is reachable.
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (databaseName && WideToUtf8(databaseName) != "ServicesActive") {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    auto& manager = TheManager();
    std::lock_guard lock(manager.mutex);
    // The empty service name is what marks a handle as the manager's.
    return Insert(manager, {}, desiredAccess);
}

SC_HANDLE OpenServiceW(SC_HANDLE managerHandle, LPCWSTR serviceName, DWORD desiredAccess) noexcept {
    RecordCall("OpenServiceW", {{"name", Text(serviceName)}, {"access", desiredAccess}});
    if (TakeInjectedWin32Failure("OpenServiceW")) return nullptr;
    auto& manager = TheManager();
    std::lock_guard lock(manager.mutex);
    auto open = Lookup(manager, managerHandle);
    // A service handle is refused here just as an unknown one is.
    if (!open || !open->service.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!serviceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Existence is checked before rights, so a process that is not elevated gets
    // ERROR_SERVICE_DOES_NOT_EXIST, not ERROR_ACCESS_DENIED, for a missing service.
    if (Lower(WideToUtf8(serviceName)) != "vmms" || !manager.Vmms().installed) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    // SERVICE_QUERY_STATUS alone passes for any process, while adding SERVICE_START needs
    // elevation. This is checked at opening only: a handle keeps its rights if elevation is
    // scripted away later.
    if ((desiredAccess & AdministrativeServiceRights) && !ProcessIsElevated()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return Insert(manager, "vmms", desiredAccess);
}

BOOL QueryServiceStatusEx(SC_HANDLE serviceHandle, SC_STATUS_TYPE infoLevel, BYTE* buffer, DWORD bufferSize,
                          DWORD* bytesNeeded) noexcept {
    RecordCall("QueryServiceStatusEx", {{"level", static_cast<int>(infoLevel)}, {"size", bufferSize}});
    if (TakeInjectedWin32Failure("QueryServiceStatusEx")) return FALSE;
    auto& manager = TheManager();
    std::lock_guard lock(manager.mutex);
    if (!CheckServiceHandle(manager, serviceHandle, SERVICE_QUERY_STATUS)) return FALSE;
    if (infoLevel != SC_STATUS_PROCESS_INFO) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // Set before the buffer is checked, so a caller can probe for the size. A probe returns before
    // the script moves and uses up no step.
    if (bytesNeeded) *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (!buffer || bufferSize < sizeof(SERVICE_STATUS_PROCESS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Service& vmms = manager.Vmms();
    // Past the end the last step repeats: with three steps and `next` at 5, index 2 is used.
    vmms.current = vmms.script[std::min(vmms.next, vmms.script.size() - 1)];
    ++vmms.next;
    SERVICE_STATUS_PROCESS status{};
    status.dwServiceType = SERVICE_WIN32_SHARE_PROCESS;
    status.dwCurrentState = vmms.current.state;
    status.dwCheckPoint = vmms.current.checkPoint;
    status.dwWaitHint = vmms.current.waitHint;
    if (vmms.current.state == SERVICE_RUNNING)
        status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    // The embedded host serves from inside this process.
    if (vmms.current.state != SERVICE_STOPPED) status.dwProcessId = static_cast<DWORD>(getpid());
    std::memcpy(buffer, &status, sizeof status);
    return TRUE;
}

// Judges by the state last reported, not by the step about to come. Without an `afterStart` script
// an accepted start changes nothing and the current script runs on: with steps stopped, running, a
// caller can query, start, and then see running.
BOOL StartServiceW(SC_HANDLE serviceHandle, DWORD argumentCount, LPCWSTR* arguments) noexcept {
    RecordCall("StartServiceW", {{"argumentCount", argumentCount}});
    if (TakeInjectedWin32Failure("StartServiceW")) return FALSE;
    auto& manager = TheManager();
    std::lock_guard lock(manager.mutex);
    if (!CheckServiceHandle(manager, serviceHandle, SERVICE_START)) return FALSE;
    Service& vmms = manager.Vmms();
    if (vmms.current.state != SERVICE_STOPPED) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    if (vmms.startRefusal) {
        SetLastError(vmms.startRefusal);
        return FALSE;
    }
    if (!vmms.afterStart.empty()) {
        // Copied, not moved, so that a service that falls back to stopped can be started the same
        // way again.
        vmms.script = vmms.afterStart;
        vmms.next = 0;
        // Takes effect at once, so a second start before any query fails with
        // ERROR_SERVICE_ALREADY_RUNNING. `next` stays 0, so the first query still reports this
        // step.
        vmms.current = vmms.script.front();
    }
    return TRUE;
}

// Serves manager and service handles alike, as they share one table. Closing the manager leaves
// its service handles open, and closing a handle twice fails the second time.
BOOL CloseServiceHandle(SC_HANDLE handle) noexcept {
    RecordCall("CloseServiceHandle", nlohmann::json::object());
    auto& manager = TheManager();
    std::lock_guard lock(manager.mutex);
    if (manager.handles.erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
