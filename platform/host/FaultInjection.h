#pragma once
// Any call of the host can be made to fail on purpose (by tests, or for a whole run by
// KIVOTOS_HOST_FAULTS), and what the host is given can be watched (tests read it through
// testing/HostCallLog.h). Nothing is kept of the calls while no one watches.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <minwindef.h>

namespace platform::host {

struct InjectedFailure {
    HRESULT code = 0;
    // The error document (compute service) or error record (network service) the call hands
    // back, UTF-8 JSON text; empty for none.
    std::string document;
};

// The next `count` calls of `function` (its platform name, e.g. "HcsStartComputeSystem") fail
// with `code` and `document`. A count of -1 means every call until cleared.
void InjectFailure(std::string_view function, HRESULT code, std::string document = {}, int count = 1);
void ClearInjectedFailures();
// Called by the services at the start of each call.
std::optional<InjectedFailure> TakeInjectedFailure(std::string_view function);

struct ReceivedCall {
    std::string function;
    nlohmann::json arguments;  // the call's arguments by name, documents as text
};

// Called by the services at the start of each call, with its arguments.
void RecordCall(std::string function, nlohmann::json arguments);
// What is told of every call from now on; an empty one stops the telling.
using CallRecorder = std::function<void(ReceivedCall call)>;
void SetCallRecorder(CallRecorder recorder);

}  // namespace platform::host
