/*
 * Translates the configuration's enumerations to and from their JSON spellings, with one constexpr
 * table per enumeration serving both directions. The ToText overloads and the FromJson functions
 * only pick the table; TextOf and ValueOf search it row by row and fall back to its first row, so
 * nothing here throws and the order of the rows matters.
 */
#include "config/ConfigEnums.h"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

namespace {

template <typename Enum>
struct EnumText {
    Enum Value;
    std::string_view Text;
};

constexpr std::array<EnumText<GuestKind>, 3> kGuestKinds{{
    {GuestKind::Unknown, "Unknown"},
    {GuestKind::Windows, "Windows"},
    {GuestKind::Linux, "Linux"},
}};

constexpr std::array<EnumText<UefiConsoleKind>, 4> kUefiConsoleKinds{{
    {UefiConsoleKind::Disabled, "Disabled"},
    {UefiConsoleKind::Default, "Default"},
    {UefiConsoleKind::ComPort1, "ComPort1"},
    {UefiConsoleKind::ComPort2, "ComPort2"},
}};

constexpr std::array<EnumText<GpuAssignment>, 4> kGpuAssignments{{
    {GpuAssignment::Disabled, "Disabled"},
    {GpuAssignment::Default, "Default"},
    {GpuAssignment::List, "List"},
    {GpuAssignment::Mirror, "Mirror"},
}};

// An unknown type reads as VirtualDisk, which ReadScsiDevice then drops unless the element also
// has a path.
constexpr std::array<EnumText<ScsiDeviceKind>, 3> kScsiDeviceKinds{{
    {ScsiDeviceKind::VirtualDisk, "VirtualDisk"},
    {ScsiDeviceKind::VirtualImage, "VirtualImage"},
    {ScsiDeviceKind::PhysicalDevice, "PhysicalDevice"},
}};

// The returned view points at a string literal in the table, so it stays valid for the whole run.
// Only a value without a row, such as a cast integer, reaches the last line.
template <typename Enum, std::size_t Size>
std::string_view TextOf(const std::array<EnumText<Enum>, Size>& table, Enum value) {
    for (const auto& row : table) {
        if (row.Value == value) {
            return row.Text;
        }
    }
    return table.front().Text;
}

template <typename Enum, std::size_t Size>
Enum ValueOf(const std::array<EnumText<Enum>, Size>& table, const nlohmann::json& value) {
    // get_ref throws on anything but a string, and a file may hold 3 or null here; those skip the
    // search and take the first row.
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        for (const auto& row : table) {
            if (row.Text == text) {
                return row.Value;
            }
        }
    }
    return table.front().Value;
}

}  // namespace

std::string_view ToText(GuestKind value) { return TextOf(kGuestKinds, value); }
std::string_view ToText(UefiConsoleKind value) { return TextOf(kUefiConsoleKinds, value); }
std::string_view ToText(GpuAssignment value) { return TextOf(kGpuAssignments, value); }
std::string_view ToText(ScsiDeviceKind value) { return TextOf(kScsiDeviceKinds, value); }

GuestKind GuestKindFromJson(const nlohmann::json& value) { return ValueOf(kGuestKinds, value); }
UefiConsoleKind UefiConsoleKindFromJson(const nlohmann::json& value) { return ValueOf(kUefiConsoleKinds, value); }
GpuAssignment GpuAssignmentFromJson(const nlohmann::json& value) { return ValueOf(kGpuAssignments, value); }
ScsiDeviceKind ScsiDeviceKindFromJson(const nlohmann::json& value) { return ValueOf(kScsiDeviceKinds, value); }
