#pragma once
// The host's test surface: make any call fail on purpose, and read back what the host was given.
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

void RecordCall(std::string function, nlohmann::json arguments);
// Every call received, in order; only those of `function` when given.
std::vector<ReceivedCall> ReceivedCalls(std::string_view function = {});
void ClearReceivedCalls();

}  // namespace platform::host
