#include "host/FaultInjection.h"

#include <map>
#include <mutex>

namespace platform::host {

namespace {

struct Pending {
    InjectedFailure failure;
    int remaining;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Pending, std::less<>> failures;
    std::vector<ReceivedCall> calls;
};

// Never destroyed: service threads still running while the process exits record their calls.
Registry& TheRegistry() {
    static auto* registry = new Registry;
    return *registry;
}

}  // namespace

void InjectFailure(std::string_view function, HRESULT code, std::string document, int count) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.failures[std::string(function)] = Pending{{code, std::move(document)}, count};
}

void ClearInjectedFailures() {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.failures.clear();
}

std::optional<InjectedFailure> TakeInjectedFailure(std::string_view function) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.failures.find(function);
    if (found == registry.failures.end()) return std::nullopt;
    InjectedFailure failure = found->second.failure;
    if (found->second.remaining > 0 && --found->second.remaining == 0) registry.failures.erase(found);
    return failure;
}

void RecordCall(std::string function, nlohmann::json arguments) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.calls.push_back({std::move(function), std::move(arguments)});
}

std::vector<ReceivedCall> ReceivedCalls(std::string_view function) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    if (function.empty()) return registry.calls;
    std::vector<ReceivedCall> selected;
    for (const auto& call : registry.calls)
        if (call.function == function) selected.push_back(call);
    return selected;
}

void ClearReceivedCalls() {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.calls.clear();
}

}  // namespace platform::host
