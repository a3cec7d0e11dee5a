#include "hcs/ComputeSystemDocument.h"

#include "support/ConfigFolder.h"
#include "support/Text.h"

namespace {

constexpr const char* ScsiControllerName = "Kivotos Scsi Controller";
constexpr const char* SecureBootTemplateId = "1734c6e8-3154-4dda-ba5f-a874cc483422";
constexpr const char* DriverStorePath = "C:\\Windows\\System32\\DriverStore";
constexpr const char* DriverStoreShareName = "HostDriverStore";
constexpr unsigned DriverStorePlan9Port = 50001;
constexpr unsigned DriverStorePlan9Flags = 1;
constexpr int ResolutionTypeCustom = 4;
constexpr int DisplayWidth = 1024;
constexpr int DisplayHeight = 768;

// The default branch also covers numbers outside the enum, which can come from a cast.
const char* UefiConsoleText(UefiConsoleKind console) {
    switch (console) {
    case UefiConsoleKind::Default: return "Default";
    case UefiConsoleKind::ComPort1: return "ComPort1";
    case UefiConsoleKind::ComPort2: return "ComPort2";
    default: return "Disabled";
    }
}

// The service's names differ from the enum's: VirtualImage becomes "Iso" and PhysicalDevice
// becomes "PassThru". An unknown number gives an empty type.
const char* ScsiTypeText(ScsiDeviceKind type) {
    switch (type) {
    case ScsiDeviceKind::VirtualDisk: return "VirtualDisk";
    case ScsiDeviceKind::VirtualImage: return "Iso";
    case ScsiDeviceKind::PhysicalDevice: return "PassThru";
    default: return "";
    }
}

// Leaves the key out for an empty value, so the service sees it as not set and not as an empty
// string.
void SetIfNotEmpty(nlohmann::json& object, const char* key, const std::string& value) {
    if (!value.empty()) object[key] = value;
}

nlohmann::json BuildChipset(const VmConfig& config, const ComputeSystemHost& host) {
    nlohmann::json chipset;
    chipset["Uefi"]["Console"] = UefiConsoleText(config.ComPorts.UefiConsole);
    if (config.SecureBoot) {
        chipset["Uefi"]["ApplySecureBootTemplate"] = "Apply";
        chipset["Uefi"]["SecureBootTemplateId"] = SecureBootTemplateId;
    }
    const ChipsetInfo& info = config.ChipsetInformation;
    SetIfNotEmpty(chipset, "BaseBoardSerialNumber", info.BaseBoardSerialNumber);
    SetIfNotEmpty(chipset, "ChassisSerialNumber", info.ChassisSerialNumber);
    SetIfNotEmpty(chipset, "ChassisAssetTag", info.ChassisAssetTag);
    // The key is left out on a host without this support. With it the key is written even when
    // none of the strings is set, and its value is then null.
    if (host.SupportsBuild20348) {
        nlohmann::json system;  // stays null when no string is set
        SetIfNotEmpty(system, "Manufacturer", info.Manufacturer);
        SetIfNotEmpty(system, "ProductName", info.ProductName);
        SetIfNotEmpty(system, "Version", info.Version);
        SetIfNotEmpty(system, "SerialNumber", info.SerialNumber);
        SetIfNotEmpty(system, "UUID", info.UUID);
        SetIfNotEmpty(system, "SKUNumber", info.SKUNumber);
        SetIfNotEmpty(system, "Family", info.Family);
        chipset["SystemInformation"] = std::move(system);
    }
    return chipset;
}

nlohmann::json ConnectionOptions(const char* pipeFormat, const VmConfig& config, const ComputeSystemHost& host) {
    nlohmann::json options;
    // For a machine named "vm1" the basic session's pipe is \\.\pipe\vm1.BasicSession. The name
    // goes in unchanged, so machines with different names get different pipes.
    options["NamedPipe"] = FormatNarrow(pipeFormat, config.Name.c_str());
    // The explicit array keeps this a list; braces around a single string could be read as the
    // string itself.
    options["AccessSids"] = nlohmann::json::array({host.UserSid});
    return options;
}

nlohmann::json BuildDevices(const VmConfig& config, const ComputeSystemHost& host) {
    nlohmann::json devices;

    // The reference stays valid while other devices are added, because the library's default
    // object type is a std::map.
    nlohmann::json& monitor = devices["VideoMonitor"];
    if (host.SupportsBuild20348) monitor["ResolutionType"] = ResolutionTypeCustom;
    monitor["HorizontalResolution"] = DisplayWidth;
    monitor["VerticalResolution"] = DisplayHeight;
    monitor["ConnectionOptions"] = ConnectionOptions("\\\\.\\pipe\\%s.BasicSession", config, host);
    devices["EnhancedModeVideo"]["ConnectionOptions"] = ConnectionOptions("\\\\.\\pipe\\%s.EnhancedSession", config,
                                                                          host);

    // An explicit empty object gives {}; a default-constructed value would be written as null.
    devices["Keyboard"] = nlohmann::json::object();
    devices["Mouse"] = nlohmann::json::object();

    // The keys are port numbers counted from zero, so ComPort1 is "0" and ComPort2 is "1". Either
    // can be present without the other, and with neither the value stays null.
    nlohmann::json comPorts;
    if (!config.ComPorts.ComPort1.empty()) comPorts["0"] = ComPortDocument(config.ComPorts.ComPort1);
    if (!config.ComPorts.ComPort2.empty()) comPorts["1"] = ComPortDocument(config.ComPorts.ComPort2);
    devices["ComPorts"] = std::move(comPorts);

    // No adapters at all leaves the key out, whereas a list without a connected adapter writes it
    // as null.
    if (!config.NetworkAdapters.empty()) {
        nlohmann::json adapters;
        for (const NetworkAdapterSettings& adapter : config.NetworkAdapters)
            if (adapter.Connected) adapters[adapter.EndpointId] = NetworkAdapterDocument(adapter);
        devices["NetworkAdapters"] = std::move(adapters);
    }

    if (!config.ScsiDevices.empty()) {
        // The key is the position in the list, so the third device is attachment "2". Moving an
        // entry changes the number the guest sees it under.
        nlohmann::json& attachments = devices["Scsi"][ScsiControllerName]["Attachments"];
        for (std::size_t i = 0; i < config.ScsiDevices.size(); ++i)
            attachments[std::to_string(i)] = ScsiAttachmentDocument(config.ScsiDevices[i]);
    }

    // The same folder is offered twice, as an SMB share and as a Plan 9 share, whatever GuestType
    // says.
    if (config.Gpu.EnableHostDriverStore) {
        nlohmann::json smbShare;
        smbShare["Name"] = DriverStoreShareName;
        smbShare["Path"] = DriverStorePath;
        // A braced list of pairs that each start with a string becomes an object, not a list of
        // lists.
        smbShare["Options"] = {{"ReadOnly", true},
                               {"PseudoOplocks", true},
                               {"PseudoDirnotify", true},
                               {"SupportCloudFiles", true}};
        devices["VirtualSmb"]["Shares"] = nlohmann::json::array({std::move(smbShare)});

        nlohmann::json plan9Share;
        plan9Share["Name"] = DriverStoreShareName;
        plan9Share["AccessName"] = DriverStoreShareName;
        plan9Share["Path"] = DriverStorePath;
        plan9Share["Port"] = DriverStorePlan9Port;
        plan9Share["Flags"] = DriverStorePlan9Flags;
        devices["Plan9"]["Shares"] = nlohmann::json::array({std::move(plan9Share)});
    }
    return devices;
}

}  // namespace

std::string AbsolutePathText(const std::string& path) {
    // An empty path stays empty and is not resolved to a folder.
    if (path.empty()) return {};
    return WideToUtf8(ConfigItemPath(path));
}

// The outer braces hold one pair, which makes the result the object {"NamedPipe": pipe}.
nlohmann::json ComPortDocument(const std::string& pipe) { return {{"NamedPipe", pipe}}; }

nlohmann::json NetworkAdapterDocument(const NetworkAdapterSettings& adapter) {
    nlohmann::json document;
    // BuildDevices passes connected adapters only, so this state appears for a caller that passes
    // one that is not connected.
    if (!adapter.Connected) document["ConnectionState"] = "Disabled";
    document["EndpointId"] = adapter.EndpointId;
    document["MacAddress"] = adapter.MacAddress;
    return document;
}

nlohmann::json ScsiAttachmentDocument(const ScsiDeviceSettings& entry) {
    return {{"Type", ScsiTypeText(entry.Type)}, {"Path", AbsolutePathText(entry.Path)}};
}

std::string BuildComputeSystemDocument(const VmConfig& config, const ComputeSystemHost& host) {
    nlohmann::json document;
    document["SchemaVersion"]["Major"] = 2;
    document["SchemaVersion"]["Minor"] = 1;
    document["Owner"] = config.Name;
    // The service ends the machine once the last handle to it is closed, so whoever needs it
    // running must keep a handle open.
    document["ShouldTerminateOnLastHandleClosed"] = true;

    // machine and topology point into document, so what is written through them lands there
    // directly.
    nlohmann::json& machine = document["VirtualMachine"];
    machine["Chipset"] = BuildChipset(config, host);

    nlohmann::json& topology = machine["ComputeTopology"];
    // MemorySize is already in MiB and needs no conversion.
    topology["Memory"]["SizeInMB"] = config.MemorySize;
    topology["Memory"]["AllowOvercommit"] = true;
    topology["Processor"]["Count"] = config.ProcessorCount;
    // Left out when off, not written as false.
    if (config.ExposeVirtualizationExtensions) topology["Processor"]["ExposeVirtualizationExtensions"] = true;

    machine["Devices"] = BuildDevices(config, host);

    if (config.Tpm) {
        machine["SecuritySettings"]["EnableTpm"] = true;
        machine["SecuritySettings"]["Isolation"]["IsolationType"] = "GuestStateOnly";
    }
    // GuestState comes into being with the first of the two paths that is set; with neither the
    // document has no such key.
    if (!config.GuestStateFile.empty())
        machine["GuestState"]["GuestStateFilePath"] = AbsolutePathText(config.GuestStateFile);
    if (!config.RuntimeStateFile.empty())
        machine["GuestState"]["RuntimeStateFilePath"] = AbsolutePathText(config.RuntimeStateFile);
    if (!config.SaveStateFile.empty())
        machine["RestoreState"]["SaveStateFilePath"] = AbsolutePathText(config.SaveStateFile);

    // dump throws the library's type error when a text field, such as the machine's name, is not
    // valid UTF-8.
    return document.dump(2);
}

// Uses the facts from CurrentComputeSystemHost. The other overload lets the caller choose them:
// with SupportsBuild20348 false, for example, ResolutionType and SystemInformation are left out.
std::string BuildComputeSystemDocument(const VmConfig& config) {
    return BuildComputeSystemDocument(config, CurrentComputeSystemHost());
}

std::string AllowingForeignSave(const std::string& document) {
    nlohmann::json allowing = nlohmann::json::parse(document);
    allowing["VirtualMachine"]["RestoreState"]["AllowForeignSave"] = true;
    return allowing.dump(2);
}
