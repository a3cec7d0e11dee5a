#pragma once
// The configuration record as a JSON document, either as the file is written or with every key.
#include <nlohmann/json.hpp>

#include "config/VmConfig.h"

enum class ConfigKeys {
    Chosen,  // what the file holds: the keys always written, and the others only when not default
    All,     // every key the reader knows, defaults included: what each key reads as
};

// The root object, {"Kivotos": {...}}.
nlohmann::json VmConfigToJson(const VmConfig& config, ConfigKeys keys);
