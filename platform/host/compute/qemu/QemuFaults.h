#pragma once
// Every call the QEMU engine makes to QEMU, QMP and the helper programs can be made to fail on
// purpose (FaultInjection.h) by its name: "qemu:start", "qmp:cont", "qmp:migrate",
// "qemu-storage-daemon:start", "swtpm:start", ...
#include <string>

namespace platform::host {

// Throws the injected failure as the request's error (ServiceFailure), if one is pending.
void ThrowInjectedFault(const std::string& name);

}  // namespace platform::host
