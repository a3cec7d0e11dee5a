#pragma once
// A machine's state to and from a save state file, by QEMU's migration through a descriptor,
// and the checks that a saved machine is the one being restored.
#include <cstdint>
#include <filesystem>

#include "host/compute/MachineEngine.h"
#include "host/compute/MachineModel.h"
#include "host/compute/qemu/QemuLayout.h"
#include "host/compute/qemu/QemuMachineShared.h"

namespace platform::host {

// The saved machine's layout and the memory it started with, once its record is found to be
// this machine as it ran: its engine, its processors, its memory as it had grown.
struct RestoredShape {
    QemuLayout Layout;
    std::uint64_t BootMemoryMB;
};
RestoredShape CheckRestore(const EngineMachineRequest& request, const MachineModel& model);

// Writes the paused machine into the save state file at `path` (whole or not at all); the guest
// state is kept with it. With the machine's lock held.
void SaveMachine(QemuMachine::Shared& shared, const std::filesystem::path& path, const SavedMachine& record,
                 const QemuLayout& layout, std::uint64_t bootMemoryMB);
// Loads the saved stream into the QEMU started with -incoming, checking the stream's checksum
// as it loads: a damaged file is refused before the guest runs a step.
void RestoreMachine(QemuMachine::Shared& shared, const EngineMachineRequest& request);

}  // namespace platform::host
