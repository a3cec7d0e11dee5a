/*
 * Turns a pending injected failure of a named call into a ServiceFailure with the injected code,
 * and returns quietly when none is pending.
 */
#include "host/compute/qemu/QemuFaults.h"

#include <nlohmann/json.hpp>

#include "host/FaultInjection.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

void ThrowInjectedFault(const std::string& name) {
    auto injected = TakeInjectedFailure(name);
    if (!injected) return;
    std::string message = "The call '" + name + "' failed.";
    // Parsing here does not throw: text that is not JSON gives a value that is no object, and the
    // default message stays.
    auto document = nlohmann::json::parse(injected->document, nullptr, false);
    if (document.is_object() && document.contains("ErrorMessage") && document["ErrorMessage"].is_string())
        message = document["ErrorMessage"].get<std::string>();
    throw ServiceFailure(injected->code, message);
}

}  // namespace platform::host
