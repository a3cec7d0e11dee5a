#pragma once
// The compute service of the built-in host: operations, compute systems and their machines.
// Every request runs on a service thread of its own and completes its operation; the C entry
// points (ComputeCore.cpp) and the host API (ComputeHost.h) both lead here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <computecore.h>

#include "host/FaultInjection.h"
#include "host/compute/ComputeHost.h"

namespace platform::host {

enum class ComputeRequest { Start, Pause, Resume, Save, Terminate, Modify, Properties };

class ComputeService {
public:
    // Lives as long as the process: service threads may still finish requests while it ends.
    static ComputeService& Instance();

    HCS_OPERATION CreateOperation(const void* context, HCS_OPERATION_COMPLETION callback);
    void CloseOperation(HCS_OPERATION operation);
    HRESULT WaitForOperation(HCS_OPERATION operation, DWORD timeoutMs, PWSTR* document,
                             const std::optional<InjectedFailure>& injected);

    HRESULT CreateComputeSystem(const wchar_t* id, const wchar_t* configuration, HCS_OPERATION operation,
                                HCS_SYSTEM* computeSystem, const std::optional<InjectedFailure>& injected);
    void CloseComputeSystem(HCS_SYSTEM computeSystem);
    // `argument`: the options, the modification request or the property query; null for none.
    HRESULT Request(HCS_SYSTEM computeSystem, HCS_OPERATION operation, ComputeRequest request, const wchar_t* argument,
                    const std::optional<InjectedFailure>& injected);
    HRESULT SetCallback(HCS_SYSTEM computeSystem, HCS_EVENT_OPTIONS options, const void* context,
                        HCS_EVENT_CALLBACK callback);

    std::vector<ComputeSystemInfo> Machines();
    bool ShutDownGuest(std::string_view id);
    bool EndUnexpectedly(std::string_view id, const std::string& cause);
    bool SetGuestScreenSize(std::string_view id, GuestScreenSize size);

    struct State;

private:
    ComputeService();
    State* state_;
};

}  // namespace platform::host
