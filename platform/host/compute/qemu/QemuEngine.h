#pragma once
// The engine of real machines: each compute system is a QEMU process (q35, OVMF), with
// qemu-storage-daemon for its VHD and VHDX disks, swtpm for its TPM, and its pipes as sockets.
#include "host/compute/MachineEngine.h"

namespace platform::host {

class QemuEngine final : public MachineEngine {
public:
    const char* Name() const override { return "qemu"; }
    std::unique_ptr<EngineMachine> Create(const EngineMachineRequest& request,
                                          std::shared_ptr<EngineMachineEvents> events) override;
};

}  // namespace platform::host
