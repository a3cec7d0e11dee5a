#pragma once
// QEMU's command line for a machine: a pure function of the machine's model, its layout and
// what this host has, so that a change to it shows as a change to its arguments.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/compute/MachineModel.h"
#include "host/compute/qemu/QemuDevices.h"
#include "host/compute/qemu/QemuLayout.h"

namespace platform::host {

// Memory that can be plugged in while the machine runs, beyond what it starts with, and the
// slots it takes.
inline constexpr std::uint64_t HotplugMemoryMB = 16384;
inline constexpr int MemorySlots = 8;

struct QemuHostFacts {
    std::string Accelerator;                         // "kvm" or "tcg"
    std::string FirmwareCode;                        // the firmware image, with or without Secure Boot
    std::filesystem::path Folder;                    // the run's work folder: sockets and the firmware's variables
    std::filesystem::path NbdSocket;                 // the storage daemon's, when it serves a disk
    std::map<std::string, std::string> DiskFormats;  // image path -> "vhdx", "vpc"; others are raw
    bool Incoming = false;                           // a restore: QEMU waits for the saved state
};

// The attachments QEMU is given, by number (pass-through ones are not: no host device is handed
// to a guest here), each with the format `formatOf` tells for a disk's image.
std::vector<QemuDisk> QemuDisks(const MachineModel& model,
                                const std::function<std::string(const std::string& path)>& formatOf);
// The formats of the model's disk images, read from the files themselves.
std::map<std::string, std::string> ReadDiskFormats(const MachineModel& model);

// The arguments of qemu-system-x86_64. `bootMemoryMB` is what the machine started with (a
// restored machine's may be less than its document's, the rest plugged in as the layout tells).
std::vector<std::string> QemuCommandLine(const MachineModel& model, const QemuLayout& layout,
                                         std::uint64_t bootMemoryMB, const QemuHostFacts& host);

}  // namespace platform::host
