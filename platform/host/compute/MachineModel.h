#pragma once
// The machine a checked compute system document describes, read once, as every engine builds it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::host {

// Who may reach one of the machine's screens: its pipe's name, if it has one, and the users it admits.
struct MachineConnection {
    std::optional<std::string> NamedPipe;
    nlohmann::json AccessSids = nlohmann::json::array();  // as the document gives them
};

// The chipset's identity as the firmware tables tell it; an empty text is one left unset.
struct MachineSmbios {
    std::string Manufacturer, ProductName, Version, SerialNumber, Uuid, SkuNumber, Family;
    std::string BaseBoardSerialNumber;
    std::string ChassisSerialNumber, ChassisAssetTag;
};

struct MachineAdapter {
    std::string Endpoint;    // its endpoint id, lower case: the name the adapter is known by
    std::string MacAddress;  // as the document gives it; empty: one the engine chooses
    bool Connected = true;
};

enum class MachineDiskKind { VirtualDisk, Iso, PassThru };

struct MachineDisk {
    int Number = 0;  // the attachment number on its controller
    MachineDiskKind Kind = MachineDiskKind::VirtualDisk;
    std::string Path;  // empty: an empty optical drive
    bool Optical() const { return Kind == MachineDiskKind::Iso; }
};

struct MachineDisplay {
    std::optional<std::uint32_t> Width, Height;  // the resolution the document asks for, if any
    std::optional<MachineConnection> Basic;      // the basic console's connection options
    std::optional<MachineConnection> Enhanced;   // the enhanced session's connection options
};

struct MachineModel {
    std::uint64_t MemoryMB = 0;
    std::uint64_t ProcessorCount = 0;
    bool NestedVirtualization = false;
    bool SecureBoot = false;
    std::string SecureBootTemplateId;
    std::string FirmwareConsole = "Default";
    bool Tpm = false;
    MachineSmbios Smbios;
    std::map<int, std::string> ComPorts;  // port number -> its pipe
    std::vector<MachineAdapter> Adapters;
    std::vector<MachineDisk> Disks;  // in the document's order
    MachineDisplay Display;
    nlohmann::json Gpu;  // the assignment settings as given; null when none
    // The host driver store's shares the document names ("VirtualSmb", "Plan9").
    std::vector<std::string> DriverStoreShares;
    std::optional<std::filesystem::path> GuestStateFile, RuntimeStateFile, RestoreFrom;

    // The connected adapters' MAC addresses, by endpoint.
    std::map<std::string, std::string> ConnectedAdapters() const;
};

// One change to a running machine: the resource it is to, and the request ("Add", "Remove",
// "Update"). An engine makes only that resource match the changed document.
struct MachineChange {
    enum class Resource { Memory, Gpu, ComPort, NetworkAdapter, ScsiAttachment };
    Resource What = Resource::Memory;
    std::string Type;
    std::string Key;         // the port's number, the adapter's endpoint id (lower case), the attachment's number
    std::string Controller;  // the SCSI controller's name of an attachment
};

// Reads a document CheckComputeSystemDocument has accepted (the whole document, with its
// "VirtualMachine"); members it leaves out take their defaults.
MachineModel ReadMachineModel(const nlohmann::json& document);

}  // namespace platform::host
