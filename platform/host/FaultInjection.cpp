/*
 * Keeps one process-wide table of failures to inject, by function name, and one optional recorder
 * of calls. Both sit behind the same mutex, so tests and service threads can use them at once.
 */
#include "host/FaultInjection.h"

#include <map>
#include <mutex>

namespace platform::host {

namespace {

struct Pending {
    InjectedFailure failure;
    // Calls still to fail; a negative count is not decremented and so does not run out.
    int remaining;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Pending, std::less<>> failures;
    CallRecorder recorder;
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
    // Replaces what was pending for the function; counts do not add up.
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
    // With a count of 2, the first call leaves 1 and the second reaches 0 and removes the entry,
    // so the third succeeds.
    if (found->second.remaining > 0 && --found->second.remaining == 0) registry.failures.erase(found);
    return failure;
}

void RecordCall(std::string function, nlohmann::json arguments) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // Runs under the registry's lock, so a recorder must not call back into these functions.
    if (registry.recorder) registry.recorder({std::move(function), std::move(arguments)});
}

void SetCallRecorder(CallRecorder recorder) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.recorder = std::move(recorder);
}

}  // namespace platform::host
