#pragma once
// The life of a machine's processes: QEMU and its TPM emulator launched, watched until one of
// them ends, and QEMU stopped when its owner ends the machine.
#include <optional>
#include <string>
#include <vector>

#include "host/compute/qemu/QemuMachineShared.h"

namespace platform::host {

// Starts swtpm on the run's TPM folder and waits for its control socket.
void StartTpm(QemuMachine::Shared& shared);
// Starts QEMU with `args` and connects to its monitor; the monitor's events go to the shared
// state for as long as it lives.
void StartQemu(const std::shared_ptr<QemuMachine::Shared>& shared, const std::string& program,
               const std::vector<std::string>& args);
// The screen as QEMU shows it now, as a PPM image (its header only, unless `whole`); nothing
// while it cannot tell. With the monitor's lock held.
std::optional<std::string> DumpScreen(QemuMachine::Shared& shared, bool whole);
// Runs until the machine is shut down by its owner (a byte on `shared->stop`), or QEMU or a
// helper of its ends on its own, which it reports: a machine without its TPM or its disks
// cannot go on. Between times it follows the guest's screen.
void WatchMachine(std::shared_ptr<QemuMachine::Shared> shared);
// Asks QEMU to quit (killing it when its monitor does not answer or it does not end), then
// keeps the run's guest state unless a save kept it, and releases the rest. Throws when the
// guest state could not be kept: the machine has ended all the same.
void StopMachine(QemuMachine::Shared& shared);

}  // namespace platform::host
