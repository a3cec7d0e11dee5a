/*
 * Turns each request into a new QemuMachine and passes on the event receiver; the engine itself
 * keeps no state.
 */
#include "host/compute/qemu/QemuEngine.h"

#include "host/compute/qemu/QemuMachine.h"

namespace platform::host {

std::unique_ptr<EngineMachine> QemuEngine::Create(const EngineMachineRequest& request,
                                                  std::shared_ptr<EngineMachineEvents> events) {
    return std::make_unique<QemuMachine>(request, std::move(events));
}

}  // namespace platform::host
