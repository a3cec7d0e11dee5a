// Reading a configuration file. Apart from the few keys a machine cannot do without, every
// key is taken only when it holds the expected JSON type; anything else leaves the default,
// so an old or hand-edited file still opens.
#include "config/ConfigReader.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "config/ConfigElements.h"
#include "config/ConfigEnums.h"
#include "config/ConfigFields.h"

namespace {

using nlohmann::json;

// Never copies: a member may be nested arbitrarily deep, and copying recurses.
const json* Find(const json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Integers keep their low 32 bits, floating numbers are truncated and clamped to the range,
// booleans count as 0 and 1; nothing else is a number.
std::optional<std::uint32_t> ToUInt32(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean: return value.get<bool>() ? 1u : 0u;
    case json::value_t::number_unsigned: return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    case json::value_t::number_integer: return static_cast<std::uint32_t>(value.get<std::int64_t>());
    case json::value_t::number_float: {
        constexpr double kLargest = std::numeric_limits<std::uint32_t>::max();
        const double number = value.get<double>();
        if (!(number > 0.0)) {
            return 0u;
        }
        if (number >= kLargest) {
            return std::numeric_limits<std::uint32_t>::max();
        }
        return static_cast<std::uint32_t>(number);
    }
    default: return std::nullopt;
    }
}

std::optional<std::uint32_t> ReadUInt32(const json& object, const char* key) {
    const json* value = Find(object, key);
    return value ? ToUInt32(*value) : std::nullopt;
}

void ReadBool(const json& object, const char* key, bool& field) {
    if (const json* value = Find(object, key); value && value->is_boolean()) {
        field = value->get<bool>();
    }
}

void ReadString(const json& object, const char* key, std::string& field) {
    if (const json* value = Find(object, key); value && value->is_string()) {
        field = value->get_ref<const std::string&>();
    }
}

// Floating numbers do not count: a hotkey is a virtual-key code, not a quantity.
void ReadInteger(const json& object, const char* key, std::int32_t& field) {
    const json* value = Find(object, key);
    if (!value) {
        return;
    }
    if (value->is_number_unsigned()) {
        field = static_cast<std::int32_t>(static_cast<std::uint32_t>(value->get<std::uint64_t>()));
    } else if (value->is_number_integer()) {
        field = static_cast<std::int32_t>(static_cast<std::uint32_t>(value->get<std::int64_t>()));
    }
}

// Lists are walked the way the JSON library iterates a value: a single value is one element,
// an object gives its member values, null gives none.
template <typename Visit>
void ForEachElement(const json& object, const char* key, Visit visit) {
    if (const json* list = Find(object, key)) {
        for (const json& element : *list) {
            visit(element);
        }
    }
}

void ReadStrings(const json& object, const char* key, std::vector<std::string>& field) {
    ForEachElement(object, key, [&](const json& element) {
        if (auto text = ConfigElements::ReadText(element)) {
            field.push_back(std::move(*text));
        }
    });
}

void ReadComPorts(const json& object, ComPortsSettings& ports) {
    const json* value = Find(object, "ComPorts");
    if (!value) {
        return;
    }
    if (const json* console = Find(*value, "UefiConsole")) {
        ports.UefiConsole = UefiConsoleKindFromJson(*console);
    }
    ReadString(*value, "ComPort1", ports.ComPort1);
    ReadString(*value, "ComPort2", ports.ComPort2);
}

void ReadGpu(const json& object, GpuSettings& gpu) {
    const json* value = Find(object, "Gpu");
    const json* mode = value ? Find(*value, "AssignmentMode") : nullptr;
    if (!mode) {
        return;
    }
    gpu.AssignmentMode = GpuAssignmentFromJson(*mode);
    ReadBool(*value, "EnableHostDriverStore", gpu.EnableHostDriverStore);
    ReadStrings(*value, "SelectedDevices", gpu.SelectedDevices);
    // A list without devices would assign nothing; devices outside list mode mean nothing.
    if (gpu.AssignmentMode == GpuAssignment::List && gpu.SelectedDevices.empty()) {
        gpu.AssignmentMode = GpuAssignment::Disabled;
    }
    if (gpu.AssignmentMode != GpuAssignment::List) {
        gpu.SelectedDevices.clear();
    }
}

void ReadNetworkAdapters(const json& object, std::vector<NetworkAdapterSettings>& adapters) {
    // Every element is an adapter, even one that says nothing: positions must not shift.
    ForEachElement(object, "NetworkAdapters", [&](const json& element) {
        NetworkAdapterSettings adapter;
        ReadBool(element, "Connected", adapter.Connected);
        ReadString(element, "MacAddress", adapter.MacAddress);
        ReadString(element, "EndpointId", adapter.EndpointId);
        adapters.push_back(std::move(adapter));
    });
}

void ReadScsiDevices(const json& object, std::vector<ScsiDeviceSettings>& devices) {
    ForEachElement(object, "ScsiDevices", [&](const json& element) {
        if (auto device = ConfigElements::ReadScsiDevice(element)) {
            devices.push_back(std::move(*device));
        }
    });
}

void ReadKeyboard(const json& object, KeyboardSettings& keyboard) {
    const json* value = Find(object, "Keyboard");
    if (!value) {
        return;
    }
    ReadBool(*value, "RedirectKeyCombinations", keyboard.RedirectKeyCombinations);
    for (const auto& hotkey : ConfigFields::kHotkeys) {
        ReadInteger(*value, hotkey.Key, keyboard.*hotkey.Pointer);
    }
}

void ReadEnhancedSession(const json& object, EnhancedSessionSettings& session) {
    const json* value = Find(object, "EnhancedSession");
    if (!value) {
        return;
    }
    for (const auto& redirection : ConfigFields::kRedirections) {
        ReadBool(*value, redirection.Key, session.*redirection.Pointer);
    }
    ForEachElement(*value, "Drives", [&](const json& element) {
        if (auto letter = ConfigElements::ReadDriveLetter(element)) {
            session.Drives.push_back(std::move(*letter));
        }
    });
    ReadStrings(*value, "Devices", session.Devices);
}

void ReadChipsetInformation(const json& object, ChipsetInfo& chipset) {
    const json* value = Find(object, "ChipsetInformation");
    if (!value) {
        return;
    }
    for (const auto& text : ConfigFields::kChipsetStrings) {
        ReadString(*value, text.Key, chipset.*text.Pointer);
    }
}

}  // namespace

json ParseConfigJson(std::string_view text) {
    // The JSON library takes a NUL byte for the end of the text, so what follows one would be
    // dropped unread. Shown to the parser as a byte it refuses, it is an error at its place.
    std::string withoutNul;
    if (text.find('\0') != std::string_view::npos) {
        withoutNul.assign(text);
        std::replace(withoutNul.begin(), withoutNul.end(), '\0', '\x01');
        text = withoutNul;
    }
    // The parser skips a leading byte-order mark itself.
    return json::parse(text.data(), text.data() + text.size(), nullptr,
                       /*allow_exceptions=*/true, /*ignore_comments=*/false);
}

VmConfig ParseVmConfig(std::string_view text) {
    const json root = ParseConfigJson(text);
    const json& object = root.at("Kivotos");
    if (object.at("Type").get<std::string>() != "VirtualMachine") {
        throw std::runtime_error("Invalid Virtual Machine Configuration");
    }

    VmConfig config;
    if (const auto version = ReadUInt32(object, "Version")) {
        config.Version = *version;
    }
    if (config.Version != 1) {
        throw std::runtime_error("Invalid Version");
    }
    config.GuestType = GuestKindFromJson(object.at("GuestType"));
    config.Name = object.at("Name").get<std::string>();

    const auto processorCount = ReadUInt32(object, "ProcessorCount");
    if (!processorCount) {
        throw std::runtime_error("Invalid Processor Count");
    }
    config.ProcessorCount = *processorCount;
    const auto memorySize = ReadUInt32(object, "MemorySize");
    if (!memorySize) {
        throw std::runtime_error("Invalid Memory Size");
    }
    config.MemorySize = *memorySize;

    ReadComPorts(object, config.ComPorts);
    ReadGpu(object, config.Gpu);
    ReadNetworkAdapters(object, config.NetworkAdapters);
    ReadScsiDevices(object, config.ScsiDevices);
    ReadBool(object, "SecureBoot", config.SecureBoot);
    ReadBool(object, "Tpm", config.Tpm);
    ReadString(object, "GuestStateFile", config.GuestStateFile);
    ReadString(object, "RuntimeStateFile", config.RuntimeStateFile);
    ReadString(object, "SaveStateFile", config.SaveStateFile);
    ReadBool(object, "ExposeVirtualizationExtensions", config.ExposeVirtualizationExtensions);
    ReadKeyboard(object, config.Keyboard);
    ReadEnhancedSession(object, config.EnhancedSession);
    ReadChipsetInformation(object, config.ChipsetInformation);
    return config;
}
