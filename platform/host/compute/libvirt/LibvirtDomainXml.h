#pragma once
// libvirt's domain XML for a machine: a pure function of the machine's model and what this host
// has, so that a change to the domain shows as a change to its text.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "host/compute/MachineModel.h"

namespace platform::host {

struct LibvirtHostFacts {
    std::string DomainType = "qemu";  // "kvm" or "qemu" (TCG)
    std::string Name;                 // the domain's name, unique on its host
    std::string Uuid;                 // the domain's UUID, the same for every run of the machine
    std::string Emulator;             // qemu-system-x86_64's path on the host that runs it
    std::string FirmwareCode;         // the firmware image, with or without Secure Boot
    std::filesystem::path Folder;     // the run's work folder: the screens' sockets and the firmware's variables
    std::filesystem::path NbdSocket;  // the storage daemon's, when it serves a disk
    std::map<std::string, std::string> DiskFormats;  // image path -> "vhdx", "vpc"; others are raw
    std::uint64_t BootMemoryMB = 0;                  // 0: the model's
};

// The firmware's variables in the run's folder, as the domain names them.
inline std::filesystem::path LibvirtFirmwareVars(const std::filesystem::path& folder) { return folder / "vars.fd"; }

// The <domain> document, every text of the model escaped by the XML writer.
std::string LibvirtDomainXml(const MachineModel& model, const LibvirtHostFacts& host);

// The devices a running machine is changed by, as virDomainAttachDevice and
// virDomainUpdateDeviceFlags take them: a memory module, an adapter (known by its alias), a disk.
std::string LibvirtMemoryXml(std::uint64_t megabytes);
std::string LibvirtAdapterXml(const std::string& endpoint, const std::string& mac);
std::string LibvirtAdapterAlias(const std::string& endpoint);
std::string LibvirtDiskXml(const MachineDisk& disk, const LibvirtHostFacts& host);

}  // namespace platform::host
