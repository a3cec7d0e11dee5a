// Writing a configuration file. Beyond the keys that are always written, a key appears only
// when its value differs from a fresh configuration, so the file shows what was chosen.
#include "config/ConfigWriter.h"

#include <string>

#include <nlohmann/json.hpp>

#include "config/ConfigEnums.h"
#include "config/ConfigFields.h"

namespace {

using nlohmann::json;

// Emits a value unless it equals its default and only the chosen keys are wanted.
class ObjectBuilder {
public:
    explicit ObjectBuilder(ConfigKeys keys) : keys_(keys) {}

    void Always(const char* key, json value) { object_[key] = std::move(value); }
    // The caller decides what counts as the default; with ConfigKeys::All that answer is ignored
    // and the key is written regardless.
    void Unless(bool isDefault, const char* key, json value) {
        if (!isDefault || keys_ == ConfigKeys::All) object_[key] = std::move(value);
    }
    void String(const char* key, const std::string& value) { Unless(value.empty(), key, value); }
    // Takes false for the default, so a member that defaults to true must go through Unless: here
    // its chosen false would be left out and read back as true.
    void Flag(const char* key, bool value) { Unless(!value, key, value); }
    void Strings(const char* key, const std::vector<std::string>& values) { Unless(values.empty(), key, values); }
    // Containers that came out empty are left out rather than written as {} or [].
    void Container(const char* key, json value) {
        // Asked before the move: in a single call the arguments may be evaluated in either order,
        // and a value already moved from would look empty.
        const bool empty = value.empty();
        Unless(empty, key, std::move(value));
    }

    ConfigKeys Keys() const { return keys_; }
    // Moves the members out, so this is the last call on a builder.
    json Take() { return std::move(object_); }

private:
    ConfigKeys keys_;
    json object_ = json::object();
};

json ComPortsObject(const ComPortsSettings& ports, ConfigKeys keys) {
    ObjectBuilder object(keys);
    object.Always("UefiConsole", std::string(ToText(ports.UefiConsole)));
    object.String("ComPort1", ports.ComPort1);
    object.String("ComPort2", ports.ComPort2);
    return object.Take();
}

json GpuObject(const GpuSettings& gpu, ConfigKeys keys) {
    ObjectBuilder object(keys);
    // Written even when it is the default, because ReadGpu ignores the whole object,
    // EnableHostDriverStore included, when the mode is missing.
    object.Always("AssignmentMode", std::string(ToText(gpu.AssignmentMode)));
    object.Flag("EnableHostDriverStore", gpu.EnableHostDriverStore);
    object.Strings("SelectedDevices", gpu.SelectedDevices);
    return object.Take();
}

json NetworkAdaptersArray(const std::vector<NetworkAdapterSettings>& adapters, ConfigKeys keys) {
    json array = json::array();
    for (const auto& adapter : adapters) {
        ObjectBuilder object(keys);
        // Always present, so an adapter with nothing else set still becomes an object and the
        // adapters after it keep their positions.
        object.Always("Connected", adapter.Connected);
        object.String("MacAddress", adapter.MacAddress);
        object.String("EndpointId", adapter.EndpointId);
        array.push_back(object.Take());
    }
    return array;
}

json ScsiDevicesArray(const std::vector<ScsiDeviceSettings>& devices, ConfigKeys keys) {
    json array = json::array();
    for (const auto& device : devices) {
        ObjectBuilder object(keys);
        // ReadScsiDevice drops an element without a type. The path may be missing: a VirtualImage
        // without one reads back as a drive with no file.
        object.Always("Type", std::string(ToText(device.Type)));
        object.String("Path", device.Path);
        array.push_back(object.Take());
    }
    return array;
}

json KeyboardObject(const KeyboardSettings& keyboard, ConfigKeys keys) {
    const KeyboardSettings defaults;
    ObjectBuilder object(keys);
    // The value doubles as the default test, since true is the default: only a chosen false is
    // written.
    object.Unless(keyboard.RedirectKeyCombinations, "RedirectKeyCombinations", keyboard.RedirectKeyCombinations);
    for (const auto& hotkey : ConfigFields::kHotkeys) {
        // Compared with a fresh KeyboardSettings and not with 0, so a 0 chosen over a nonzero
        // default is written and survives the next read.
        object.Unless(keyboard.*hotkey.Pointer == defaults.*hotkey.Pointer, hotkey.Key, keyboard.*hotkey.Pointer);
    }
    return object.Take();
}

json DrivesValue(const std::vector<std::string>& entries, ConfigKeys keys) {
    json drives = json::array();
    for (const auto& entry : entries) {
        // Applies the reader's own rule, so "d:" is written as "D" and "1" is left out. Repeated
        // letters stay repeated.
        if (auto letter = ConfigFields::NormaliseDriveLetter(entry)) {
            drives.push_back(std::move(*letter));
        }
    }
    // null reads back as no drives, like an empty list.
    return drives.empty() && keys == ConfigKeys::Chosen ? json(nullptr) : drives;
}

json EnhancedSessionObject(const EnhancedSessionSettings& session, ConfigKeys keys) {
    const EnhancedSessionSettings defaults;
    ObjectBuilder object(keys);
    for (const auto& redirection : ConfigFields::kRedirections) {
        // Some redirections may default to true and others to false; comparing with the defaults
        // writes whichever value departs from them.
        object.Unless(session.*redirection.Pointer == defaults.*redirection.Pointer, redirection.Key,
                      session.*redirection.Pointer);
    }
    // The test looks at the stored entries, not at the letters that remain. With
    // ConfigKeys::Chosen, no entries leave the key out, while the single entry "1" writes
    // "Drives": null.
    object.Unless(session.Drives.empty(), "Drives", DrivesValue(session.Drives, keys));
    object.Strings("Devices", session.Devices);
    return object.Take();
}

json ChipsetInformationObject(const ChipsetInfo& chipset, ConfigKeys keys) {
    ObjectBuilder object(keys);
    for (const auto& text : ConfigFields::kChipsetStrings) {
        object.String(text.Key, chipset.*text.Pointer);
    }
    return object.Take();
}

}  // namespace

// The JSON library keeps an object's members sorted by key, so the order of these calls does not
// show in the text. A new member needs a line here and one in ParseVmConfig, or its value is lost
// on the way through the file.
nlohmann::json VmConfigToJson(const VmConfig& config, ConfigKeys keys) {
    ObjectBuilder object(keys);
    object.Always("Type", "VirtualMachine");
    object.Always("Version", config.Version);
    object.Always("GuestType", std::string(ToText(config.GuestType)));
    object.Always("Name", config.Name);
    object.Always("ProcessorCount", config.ProcessorCount);
    object.Always("MemorySize", config.MemorySize);
    // ComPorts and Gpu each hold a key that is always written, so they are never empty and need no
    // Container.
    object.Always("ComPorts", ComPortsObject(config.ComPorts, keys));
    object.Always("Gpu", GpuObject(config.Gpu, keys));
    object.Container("NetworkAdapters", NetworkAdaptersArray(config.NetworkAdapters, keys));
    object.Container("ScsiDevices", ScsiDevicesArray(config.ScsiDevices, keys));
    object.Flag("SecureBoot", config.SecureBoot);
    object.Flag("Tpm", config.Tpm);
    object.String("GuestStateFile", config.GuestStateFile);
    object.String("RuntimeStateFile", config.RuntimeStateFile);
    object.String("SaveStateFile", config.SaveStateFile);
    object.Flag("ExposeVirtualizationExtensions", config.ExposeVirtualizationExtensions);
    // With every setting at its default and only chosen keys wanted, the builder returns {} and
    // Container drops the key; with ConfigKeys::All the object is full.
    object.Container("Keyboard", KeyboardObject(config.Keyboard, keys));
    object.Container("EnhancedSession", EnhancedSessionObject(config.EnhancedSession, keys));
    object.Container("ChipsetInformation", ChipsetInformationObject(config.ChipsetInformation, keys));

    json root = json::object();
    root["Kivotos"] = object.Take();
    return root;
}

std::string SerializeVmConfig(const VmConfig& config) {
    // Strict: text that is not UTF-8 fails here instead of reaching the file.
    return VmConfigToJson(config, ConfigKeys::Chosen)
        .dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
}
