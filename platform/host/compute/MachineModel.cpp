// Reading the machine model out of a checked compute system document.
#include "host/compute/MachineModel.h"

#include <string>

#include "host/compute/ComputeText.h"

namespace platform::host {

namespace {

// Walks down `path` one key at a time and gives a shared null as soon as a level is not an object
// or lacks the key. A lookup on that null gives null again, so callers chain sections without
// testing each. The result refers into `parent` or to the static null, hence `parent` must outlive
// it.
const nlohmann::json& Member(const nlohmann::json& parent, std::initializer_list<const char*> path) {
    static const nlohmann::json none;
    const nlohmann::json* at = &parent;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key)) return none;
        at = &(*at)[key];
    }
    return *at;
}

std::string Text(const nlohmann::json& object, const char* key) {
    const auto& value = Member(object, {key});
    return value.is_string() ? value.get<std::string>() : std::string();
}

// No options object gives nullopt, while an empty one gives a connection without a pipe and with
// an empty `AccessSids` array. A `NamedPipe` that is not a string makes `get` throw.
std::optional<MachineConnection> Connection(const nlohmann::json& device) {
    const auto& options = Member(device, {"ConnectionOptions"});
    if (!options.is_object()) return std::nullopt;
    MachineConnection connection;
    if (options.contains("NamedPipe")) connection.NamedPipe = options["NamedPipe"].get<std::string>();
    if (options.contains("AccessSids")) connection.AccessSids = options["AccessSids"];
    return connection;
}

// Every text but "Iso" and "PassThru" counts as a virtual disk, and so does the empty text that an
// attachment without a "Type" passes in.
MachineDiskKind DiskKind(const std::string& type) {
    if (type == "Iso") return MachineDiskKind::Iso;
    if (type == "PassThru") return MachineDiskKind::PassThru;
    return MachineDiskKind::VirtualDisk;
}

std::optional<std::filesystem::path> PathMember(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return std::filesystem::path(value.get<std::string>());
}

}  // namespace

// Keyed by endpoint, so of two connected adapters with the same endpoint the later one's MAC
// address stays.
std::map<std::string, std::string> MachineModel::ConnectedAdapters() const {
    std::map<std::string, std::string> connected;
    for (const auto& adapter : Adapters)
        if (adapter.Connected) connected[adapter.Endpoint] = adapter.MacAddress;
    return connected;
}

MachineModel ReadMachineModel(const nlohmann::json& document) {
    const auto& machine = Member(document, {"VirtualMachine"});
    MachineModel model;
    const auto& topology = Member(machine, {"ComputeTopology"});
    // Memory and processor count have no default: when either is missing, `get` on the null
    // throws. That is why the document must have passed its check first.
    model.MemoryMB = Member(topology, {"Memory", "SizeInMB"}).get<std::uint64_t>();
    model.ProcessorCount = Member(topology, {"Processor", "Count"}).get<std::uint64_t>();
    // A missing member is null, and null compared with true is false; the same goes for text or a
    // number, so only a JSON true turns this on.
    model.NestedVirtualization = Member(topology, {"Processor", "ExposeVirtualizationExtensions"}) == true;
    model.Gpu = Member(topology, {"Gpu"});

    const auto& chipset = Member(machine, {"Chipset"});
    const auto& uefi = Member(chipset, {"Uefi"});
    model.SecureBoot = Text(uefi, "ApplySecureBootTemplate") == "Apply";
    model.SecureBootTemplateId = Text(uefi, "SecureBootTemplateId");
    // An empty text leaves the model's own "Default" in place.
    if (auto console = Text(uefi, "Console"); !console.empty()) model.FirmwareConsole = console;
    const auto& information = Member(chipset, {"SystemInformation"});
    model.Smbios = {Text(information, "Manufacturer"),
                    Text(information, "ProductName"),
                    Text(information, "Version"),
                    Text(information, "SerialNumber"),
                    Text(information, "UUID"),
                    Text(information, "SKUNumber"),
                    Text(information, "Family"),
                    Text(chipset, "BaseBoardSerialNumber"),
                    Text(chipset, "ChassisSerialNumber"),
                    Text(chipset, "ChassisAssetTag")};
    model.Tpm = Member(machine, {"SecuritySettings", "EnableTpm"}) == true;

    const auto& devices = Member(machine, {"Devices"});
    const auto& monitor = Member(devices, {"VideoMonitor"});
    // `contains` is false on the null of a missing monitor, so width and height each stay unset
    // unless the document gives them.
    if (monitor.contains("HorizontalResolution"))
        model.Display.Width = monitor["HorizontalResolution"].get<std::uint32_t>();
    if (monitor.contains("VerticalResolution"))
        model.Display.Height = monitor["VerticalResolution"].get<std::uint32_t>();
    model.Display.Basic = Connection(monitor);
    model.Display.Enhanced = Connection(Member(devices, {"EnhancedModeVideo"}));
    const auto& ports = Member(devices, {"ComPorts"});
    // The key is the port number as text, "1" giving 1; `std::stoi` throws on a key that does not
    // start with a number. `NamedPipe` must be present, since `[]` on a const object cannot add
    // it.
    if (ports.is_object())
        for (const auto& [key, port] : ports.items())
            model.ComPorts[std::stoi(key)] = port["NamedPipe"].get<std::string>();
    const auto& adapters = Member(devices, {"NetworkAdapters"});
    // An adapter without a "ConnectionState" is connected, as is one with any text other than
    // "Disabled". The folded key is the endpoint that `ConnectedAdapters` maps by.
    if (adapters.is_object())
        for (const auto& [key, adapter] : adapters.items())
            model.Adapters.push_back({FoldCase(key), adapter.value("MacAddress", ""),
                                      adapter.value("ConnectionState", "Enabled") != "Disabled"});
    const auto& controllers = Member(devices, {"Scsi"});
    // The attachments of all controllers go into one list, and the controller's name is not kept.
    // `nlohmann::json` iterates object members sorted by key text, so attachment "10" comes before
    // "2".
    if (controllers.is_object())
        for (const auto& controller : controllers) {
            const auto& attachments = Member(controller, {"Attachments"});
            if (!attachments.is_object()) continue;
            for (const auto& [key, attachment] : attachments.items())
                model.Disks.push_back(
                    {std::stoi(key), DiskKind(attachment.value("Type", "")), attachment.value("Path", "")});
        }
    // Only the presence of an object counts; what the share holds is not read.
    for (const char* share : {"VirtualSmb", "Plan9"})
        if (Member(devices, {share}).is_object()) model.DriverStoreShares.push_back(share);

    model.GuestStateFile = PathMember(Member(machine, {"GuestState", "GuestStateFilePath"}));
    model.RuntimeStateFile = PathMember(Member(machine, {"GuestState", "RuntimeStateFilePath"}));
    model.RestoreFrom = PathMember(Member(machine, {"RestoreState", "SaveStateFilePath"}));
    return model;
}

}  // namespace platform::host
