#pragma once
// Devices that come and go while a machine runs: disks and CD images, network adapters and
// memory, kept in step with the machine's layout so that a save can rebuild it.
#include <cstdint>
#include <string>

#include "host/compute/qemu/QemuDevices.h"
#include "host/compute/qemu/QemuLayout.h"
#include "host/compute/qemu/QemuMachineShared.h"

namespace platform::host {

class QemuHotplug {
public:
    // With the machine's lock held, for as long as the call.
    QemuHotplug(QemuMachine::Shared& shared, QemuLayout& layout, std::uint64_t bootMemoryMB)
        : shared_(shared), layout_(layout), bootMemoryMB_(bootMemoryMB) {}

    // A VHD or VHDX served to QEMU by the storage daemon, which starts with the first.
    void ExportDisk(const QemuDisk& disk);
    void AttachDisk(const QemuDisk& disk);
    void DetachDisk(int number, bool served);
    // A new image in the same CD drive (empty: none), as a person changes a disc.
    void ChangeMedia(int number, const std::string& image);
    void AttachNic(const std::string& endpoint, const std::string& mac);
    void DetachNic(const std::string& endpoint, const std::string& mac);
    // Frees the slots of adapters the guest has let go of since.
    void ForgetReleasedNics();
    // Grows the machine's memory by a memory device when asked for more than it has; the
    // balloon sets what the guest has within that.
    void ChangeMemory(std::uint64_t sizeMB);

private:
    QemuMachine::Shared& shared_;
    QemuLayout& layout_;
    std::uint64_t bootMemoryMB_;
};

}  // namespace platform::host
