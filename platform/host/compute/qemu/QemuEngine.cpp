#include "host/compute/qemu/QemuEngine.h"

#include "host/compute/qemu/QemuMachine.h"

namespace platform::host {

std::unique_ptr<EngineMachine> QemuEngine::Create(const EngineMachineSpec& spec, std::shared_ptr<EngineMachineEvents> events) {
    return std::make_unique<QemuMachine>(spec, std::move(events));
}

}  // namespace platform::host
