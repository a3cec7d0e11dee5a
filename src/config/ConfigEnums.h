#pragma once
// The JSON spellings of the configuration's enumerations. The first row of every table is
// also what an unknown value or spelling turns into, so neither direction ever fails.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "config/VmConfig.h"

std::string_view ToText(GuestKind value);
std::string_view ToText(UefiConsoleKind value);
std::string_view ToText(GpuAssignment value);
std::string_view ToText(ScsiDeviceKind value);

// Exact, case-sensitive match against the texts; anything else (other spellings, numbers,
// null, containers) gives the first row.
GuestKind GuestKindFromJson(const nlohmann::json& value);
UefiConsoleKind UefiConsoleKindFromJson(const nlohmann::json& value);
GpuAssignment GpuAssignmentFromJson(const nlohmann::json& value);
ScsiDeviceKind ScsiDeviceKindFromJson(const nlohmann::json& value);
