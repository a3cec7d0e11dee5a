#pragma once
// A run's guest state: the firmware variables and TPM state unpacked from the guest state file
// into the run's folder, and packed back when the run ends or is saved.
#include "host/compute/qemu/GuestStateStore.h"
#include "host/compute/qemu/QemuMachineShared.h"

namespace platform::host {

// Firmware variables and TPM state from the guest state file, else fresh ones.
void UnpackGuestState(QemuMachine::Shared& shared);
// What survives the run, back into the guest state file; `tpmEnded` when the TPM emulator is
// ending too (it writes its state out as it goes).
void KeepGuestStateOf(QemuMachine::Shared& shared, bool tpmEnded);
// Newer firmware variables and TPM state an ended run left in its folder (killed, or its disk
// full) go into the guest state file before the folder is cleared.
void KeepLeftGuestState(QemuMachine::Shared& shared, const GuestStateSections& left);

}  // namespace platform::host
