/*
 * Brings the "vmms" service to the running state and waits for it. A loop queries the state,
 * requests a start at most once, and polls while the service is pending. Waiting is limited by
 * lack of progress and not by total time: each advance of the service's checkpoint starts the wait
 * again.
 */
#include "support/VmmsService.h"

#include <memory>
#include <optional>

#include <errhandlingapi.h>
#include <synchapi.h>
#include <winerror.h>

namespace {

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const noexcept { CloseServiceHandle(handle); }
};
using UniqueServiceHandle = std::unique_ptr<SC_HANDLE__, ServiceHandleCloser>;

// In milliseconds, as SleepEx takes it.
constexpr DWORD PollInterval = 250;

}  // namespace

bool EnsureVmmsRunning(SERVICE_STATUS_PROCESS* status) {
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Cleared first, so that a failure to open the manager or the service leaves no old state in
    // the caller's record.
    status->dwServiceType = 0;
    status->dwCurrentState = 0;

    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    UniqueServiceHandle service(OpenServiceW(manager.get(), L"vmms", SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service) return false;

    bool running = false;
    bool startRequested = false;
    // The moment and checkpoint of the last progress seen while the service is pending.
    std::optional<ULONGLONG> progressTime;
    DWORD progressCheckPoint = 0;
    for (;;) {
        DWORD needed = 0;
        // The query writes straight into the caller's record, which therefore holds the last state
        // seen on every exit from the loop.
        if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status),
                                  sizeof(*status), &needed))
            break;
        if (status->dwCurrentState == SERVICE_RUNNING) {
            running = true;
            break;
        }
        if (status->dwCurrentState == SERVICE_STOPPED) {
            // A service found stopped after the start request came down again; a second start
            // could repeat without end.
            if (startRequested) {
                SetLastError(ERROR_FUNCTION_FAILED);
                running = false;
                break;
            }
            running = StartServiceW(service.get(), 0, nullptr) != FALSE;
            if (!running) break;
            startRequested = true;
            continue;
        }
        if (status->dwCurrentState != SERVICE_START_PENDING && status->dwCurrentState != SERVICE_STOP_PENDING) break;

        ULONGLONG now = GetTickCount64();
        if (!progressTime) {
            progressCheckPoint = status->dwCheckPoint;
            progressTime = now;
            SleepEx(PollInterval, FALSE);
        } else if (status->dwCheckPoint > progressCheckPoint) {
            // Forgetting the moment makes the next pass record the new checkpoint and a new time
            // before it sleeps.
            progressTime.reset();
        } else if (now - *progressTime <= status->dwWaitHint) {
            // No progress yet, but the service said it may take this long: keep the moment of
            // the last progress, so that a service stuck in a pending state times out.
            SleepEx(PollInterval, FALSE);
        } else {
            // With a wait hint of 2000, this is reached at the first poll more than 2000 ms after
            // the last recorded progress.
            SetLastError(ERROR_TIMEOUT);
            running = false;
            break;
        }
    }
    return running;
}
