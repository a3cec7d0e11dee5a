#pragma once
// Reading the configuration record from the file's text: reading validates and normalises.
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/VmConfig.h"

// `text` is the whole file as ReadBomUtf8File returns it, byte-order mark included.
// Throws the JSON library's exceptions unchanged (malformed text, a missing "Kivotos", "Type",
// "GuestType" or "Name", a wrong type for one of them) and std::runtime_error with
// "Invalid Virtual Machine Configuration", "Invalid Version", "Invalid Processor Count" or
// "Invalid Memory Size". Everything else that is wrong in the file is absorbed as defaults.
VmConfig ParseVmConfig(std::string_view text);
// The JSON value of the text as ParseVmConfig reads it (strict end of input, a NUL included);
// throws the JSON library's parse errors.
nlohmann::json ParseConfigJson(std::string_view text);
