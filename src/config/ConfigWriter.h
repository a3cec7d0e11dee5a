#pragma once
// Writing the configuration record: as a JSON document, either as the file is written or with
// every key, and as the file's text.
#include <string>

#include <nlohmann/json.hpp>

#include "config/VmConfig.h"

enum class ConfigKeys {
    Chosen,  // what the file holds: the keys always written, and the others only when not default
    All,     // every key the reader knows, defaults included: what each key reads as
};

// The root object, {"Kivotos": {...}}.
nlohmann::json VmConfigToJson(const VmConfig& config, ConfigKeys keys);
// The JSON text (2-space indent, no trailing newline) without the byte-order mark. Throws the
// JSON library's type error for a text field that is not UTF-8.
std::string SerializeVmConfig(const VmConfig& config);
