#pragma once
// What one element of a list in the file becomes: the rules the reader applies to each element,
// shared with the comparison that tells which elements a write-back drops.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/ConfigEnums.h"
#include "config/ConfigFields.h"
#include "config/VmConfig.h"

namespace ConfigElements {

// An element without "Type" (or that is not an object) is no entry; only an optical drive may
// have no file, because a disk without one cannot be attached.
inline std::optional<ScsiDeviceSettings> ReadScsiDevice(const nlohmann::json& element) {
    if (!element.is_object()) return std::nullopt;
    const auto type = element.find("Type");
    if (type == element.end()) return std::nullopt;
    ScsiDeviceSettings device;
    device.Type = ScsiDeviceKindFromJson(*type);
    if (const auto path = element.find("Path"); path != element.end() && path->is_string()) {
        device.Path = path->get_ref<const std::string&>();
    }
    if (device.Path.empty() && device.Type != ScsiDeviceKind::VirtualImage) return std::nullopt;
    return device;
}

inline std::optional<std::string> ReadText(const nlohmann::json& element) {
    if (!element.is_string()) return std::nullopt;
    return element.get_ref<const std::string&>();
}

inline std::optional<std::string> ReadDriveLetter(const nlohmann::json& element) {
    if (!element.is_string()) return std::nullopt;
    return ConfigFields::NormaliseDriveLetter(element.get_ref<const std::string&>());
}

}  // namespace ConfigElements
