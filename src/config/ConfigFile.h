#pragma once
// The configuration file's text: reading validates and normalises, writing emits only what
// differs from the defaults.
#include <string>
#include <string_view>

#include "config/VmConfig.h"

// `text` is the whole file as ReadBomUtf8File returns it, byte-order mark included.
VmConfig ParseVmConfig(std::string_view text);
// The JSON text (2-space indent, no trailing newline) without the byte-order mark.
std::string SerializeVmConfig(const VmConfig& config);
