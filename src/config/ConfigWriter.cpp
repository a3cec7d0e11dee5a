// Writing a configuration file. Beyond the keys that are always written, a key appears only
// when its value differs from a fresh configuration, so the file shows what was chosen.
#include <string>

#include <nlohmann/json.hpp>

#include "config/ConfigEnums.h"
#include "config/ConfigFields.h"
#include "config/ConfigFile.h"

namespace {

using nlohmann::json;

void PutIfNotEmpty(json& object, const char* key, const std::string& value) {
    if (!value.empty()) {
        object[key] = value;
    }
}

void PutIfTrue(json& object, const char* key, bool value) {
    if (value) {
        object[key] = true;
    }
}

void PutIfNotEmpty(json& object, const char* key, const std::vector<std::string>& values) {
    if (!values.empty()) {
        object[key] = values;
    }
}

json ComPortsObject(const ComPortsSettings& ports) {
    json object = json::object();
    object["UefiConsole"] = std::string(ToText(ports.UefiConsole));
    PutIfNotEmpty(object, "ComPort1", ports.ComPort1);
    PutIfNotEmpty(object, "ComPort2", ports.ComPort2);
    return object;
}

json GpuObject(const GpuSettings& gpu) {
    json object = json::object();
    object["AssignmentMode"] = std::string(ToText(gpu.AssignmentMode));
    PutIfTrue(object, "EnableHostDriverStore", gpu.EnableHostDriverStore);
    PutIfNotEmpty(object, "SelectedDevices", gpu.SelectedDevices);
    return object;
}

json NetworkAdaptersArray(const std::vector<NetworkAdapterSettings>& adapters) {
    json array = json::array();
    for (const auto& adapter : adapters) {
        json object = json::object();
        object["Connected"] = adapter.Connected;
        PutIfNotEmpty(object, "MacAddress", adapter.MacAddress);
        PutIfNotEmpty(object, "EndpointId", adapter.EndpointId);
        array.push_back(std::move(object));
    }
    return array;
}

json ScsiDevicesArray(const std::vector<ScsiDeviceSettings>& devices) {
    json array = json::array();
    for (const auto& device : devices) {
        json object = json::object();
        object["Type"] = std::string(ToText(device.Type));
        PutIfNotEmpty(object, "Path", device.Path);
        array.push_back(std::move(object));
    }
    return array;
}

json KeyboardObject(const KeyboardSettings& keyboard) {
    const KeyboardSettings defaults;
    json object = json::object();
    if (!keyboard.RedirectKeyCombinations) {
        object["RedirectKeyCombinations"] = false;
    }
    for (const auto& hotkey : ConfigFields::kHotkeys) {
        if (keyboard.*hotkey.Pointer != defaults.*hotkey.Pointer) {
            object[hotkey.Key] = keyboard.*hotkey.Pointer;
        }
    }
    return object;
}

json EnhancedSessionObject(const EnhancedSessionSettings& session) {
    const EnhancedSessionSettings defaults;
    json object = json::object();
    for (const auto& redirection : ConfigFields::kRedirections) {
        if (session.*redirection.Pointer != defaults.*redirection.Pointer) {
            object[redirection.Key] = session.*redirection.Pointer;
        }
    }
    if (!session.Drives.empty()) {
        json drives = json::array();
        for (const auto& entry : session.Drives) {
            if (auto letter = ConfigFields::NormaliseDriveLetter(entry)) {
                drives.push_back(std::move(*letter));
            }
        }
        // null reads back as no drives, like an empty list.
        object["Drives"] = drives.empty() ? json(nullptr) : std::move(drives);
    }
    PutIfNotEmpty(object, "Devices", session.Devices);
    return object;
}

json ChipsetInformationObject(const ChipsetInfo& chipset) {
    json object = json::object();
    for (const auto& text : ConfigFields::kChipsetStrings) {
        PutIfNotEmpty(object, text.Key, chipset.*text.Pointer);
    }
    return object;
}

// Containers that came out empty are left out rather than written as {} or [].
void PutIfHasContent(json& object, const char* key, json value) {
    if (!value.empty()) {
        object[key] = std::move(value);
    }
}

}  // namespace

std::string SerializeVmConfig(const VmConfig& config) {
    json object = json::object();
    object["Type"] = "VirtualMachine";
    object["Version"] = config.Version;
    object["GuestType"] = std::string(ToText(config.GuestType));
    object["Name"] = config.Name;
    object["ProcessorCount"] = config.ProcessorCount;
    object["MemorySize"] = config.MemorySize;
    object["ComPorts"] = ComPortsObject(config.ComPorts);
    object["Gpu"] = GpuObject(config.Gpu);
    PutIfHasContent(object, "NetworkAdapters", NetworkAdaptersArray(config.NetworkAdapters));
    PutIfHasContent(object, "ScsiDevices", ScsiDevicesArray(config.ScsiDevices));
    PutIfTrue(object, "SecureBoot", config.SecureBoot);
    PutIfTrue(object, "Tpm", config.Tpm);
    PutIfNotEmpty(object, "GuestStateFile", config.GuestStateFile);
    PutIfNotEmpty(object, "RuntimeStateFile", config.RuntimeStateFile);
    PutIfNotEmpty(object, "SaveStateFile", config.SaveStateFile);
    PutIfTrue(object, "ExposeVirtualizationExtensions", config.ExposeVirtualizationExtensions);
    PutIfHasContent(object, "Keyboard", KeyboardObject(config.Keyboard));
    PutIfHasContent(object, "EnhancedSession", EnhancedSessionObject(config.EnhancedSession));
    PutIfHasContent(object, "ChipsetInformation", ChipsetInformationObject(config.ChipsetInformation));

    json root = json::object();
    root["Kivotos"] = std::move(object);
    // Strict: text that is not UTF-8 fails here instead of reaching the file.
    return root.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::strict);
}
