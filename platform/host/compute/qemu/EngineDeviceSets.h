#pragma once
// The QEMU engine's test surface: new machines built with an earlier device set, as an earlier
// version of the program built them, so that a test can make the saves such a version made.
namespace platform::host {

// The device set (its number, host/compute/qemu/QemuDevices.h) of every machine created from
// now on without a saved state; 0: today's.
void BuildNewMachinesWithDeviceSet(int set);

}  // namespace platform::host
