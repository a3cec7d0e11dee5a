#pragma once
// What the file reader and writer share: the keys of the members that are handled alike, and
// the drive-letter rule. Keeping one list for both directions keeps them from drifting apart.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/VmConfig.h"

namespace ConfigFields {

template <typename Record, typename Field>
struct Member {
    const char* Key;
    Field Record::*Pointer;
};

inline constexpr Member<KeyboardSettings, std::int32_t> kHotkeys[] = {
    {"FullScreenHotkey", &KeyboardSettings::FullScreenHotkey},
    {"CtrlEscHotkey", &KeyboardSettings::CtrlEscHotkey},
    {"AltEscHotkey", &KeyboardSettings::AltEscHotkey},
    {"AltTabHotkey", &KeyboardSettings::AltTabHotkey},
    {"AltShiftTabHotkey", &KeyboardSettings::AltShiftTabHotkey},
    {"AltSpaceHotkey", &KeyboardSettings::AltSpaceHotkey},
    {"CtrlAltDelHotkey", &KeyboardSettings::CtrlAltDelHotkey},
    {"FocusReleaseLeftHotkey", &KeyboardSettings::FocusReleaseLeftHotkey},
    {"FocusReleaseRightHotkey", &KeyboardSettings::FocusReleaseRightHotkey},
};

// The writer leaves out every redirection that equals its default, whichever that is.
inline constexpr Member<EnhancedSessionSettings, bool> kRedirections[] = {
    {"RedirectAudio", &EnhancedSessionSettings::RedirectAudio},
    {"RedirectAudioCapture", &EnhancedSessionSettings::RedirectAudioCapture},
    {"RedirectDrives", &EnhancedSessionSettings::RedirectDrives},
    {"RedirectPrinters", &EnhancedSessionSettings::RedirectPrinters},
    {"RedirectPorts", &EnhancedSessionSettings::RedirectPorts},
    {"RedirectSmartCards", &EnhancedSessionSettings::RedirectSmartCards},
    {"RedirectClipboard", &EnhancedSessionSettings::RedirectClipboard},
    {"RedirectDevices", &EnhancedSessionSettings::RedirectDevices},
    {"RedirectPOSDevices", &EnhancedSessionSettings::RedirectPOSDevices},
    {"RedirectDynamicDrives", &EnhancedSessionSettings::RedirectDynamicDrives},
    {"RedirectDynamicDevices", &EnhancedSessionSettings::RedirectDynamicDevices},
};

inline constexpr Member<ChipsetInfo, std::string> kChipsetStrings[] = {
    {"BaseBoardSerialNumber", &ChipsetInfo::BaseBoardSerialNumber},
    {"ChassisSerialNumber", &ChipsetInfo::ChassisSerialNumber},
    {"ChassisAssetTag", &ChipsetInfo::ChassisAssetTag},
    {"Manufacturer", &ChipsetInfo::Manufacturer},
    {"ProductName", &ChipsetInfo::ProductName},
    {"Version", &ChipsetInfo::Version},
    {"SerialNumber", &ChipsetInfo::SerialNumber},
    {"UUID", &ChipsetInfo::UUID},
    {"SKUNumber", &ChipsetInfo::SKUNumber},
    {"Family", &ChipsetInfo::Family},
};

// A drive entry is its first byte, upper-cased; an empty entry stands for NUL. Only "A".."Z"
// name a drive the display client can redirect.
inline std::optional<std::string> NormaliseDriveLetter(std::string_view entry) {
    char letter = entry.empty() ? '\0' : entry.front();
    if (letter >= 'a' && letter <= 'z') {
        letter = static_cast<char>(letter - 'a' + 'A');
    }
    if (letter < 'A' || letter > 'Z') {
        return std::nullopt;
    }
    return std::string(1, letter);
}

}  // namespace ConfigFields
