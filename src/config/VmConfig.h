/*
 * Plain data with a default for every scalar field: the settings structs are gathered in one
 * VmConfig, which is passed by const reference to the JSON writer and to the builder of the
 * compute system document. Nothing here checks values, so the code that reads a field decides what
 * an empty string or an unknown enum number means. A default-constructed VmConfig has no devices,
 * no processors and no memory.
 */
#pragma once
// The in-memory form of one virtual machine's configuration file. Text fields hold the UTF-8
// bytes of the file as they are.
#include <cstdint>
#include <string>
#include <vector>

enum class GuestKind : std::uint32_t { Unknown = 0, Windows = 1, Linux = 2 };
// A number outside this list is treated as Disabled when the compute system document is built.
enum class UefiConsoleKind : std::uint32_t { Disabled = 0, Default = 1, ComPort1 = 2, ComPort2 = 3 };
enum class GpuAssignment : std::uint32_t { Disabled = 0, Default = 1, List = 2, Mirror = 3 };
enum class ScsiDeviceKind : std::uint32_t { VirtualDisk = 0, VirtualImage = 1, PhysicalDevice = 2 };

struct ComPortsSettings {
    UefiConsoleKind UefiConsole = UefiConsoleKind::Disabled;
    // The name of the pipe behind the port; an empty one leaves the port out of the compute system
    // document.
    std::string ComPort1;
    std::string ComPort2;
};

struct GpuSettings {
    GpuAssignment AssignmentMode = GpuAssignment::Disabled;
    bool EnableHostDriverStore = false;
    std::vector<std::string> SelectedDevices;

    // The defaulted comparison takes in fields added later, so comparing with GpuSettings() keeps
    // telling whether anything differs from the defaults.
    bool operator==(const GpuSettings&) const = default;
};

struct NetworkAdapterSettings {
    // An adapter that is not connected is left out of the compute system document.
    bool Connected = false;
    std::string MacAddress;
    // This is the adapter's key in that document, so connected adapters need different ids.
    std::string EndpointId;
};

struct ScsiDeviceSettings {
    ScsiDeviceKind Type = ScsiDeviceKind::VirtualDisk;
    std::string Path;
};

// Hotkeys are virtual-key codes.
struct KeyboardSettings {
    bool RedirectKeyCombinations = true;
    std::int32_t FullScreenHotkey = 0x03;         // VK_CANCEL
    std::int32_t CtrlEscHotkey = 0x24;            // VK_HOME
    std::int32_t AltEscHotkey = 0x2D;             // VK_INSERT
    std::int32_t AltTabHotkey = 0x21;             // VK_PRIOR
    std::int32_t AltShiftTabHotkey = 0x22;        // VK_NEXT
    std::int32_t AltSpaceHotkey = 0x2E;           // VK_DELETE
    std::int32_t CtrlAltDelHotkey = 0x23;         // VK_END
    std::int32_t FocusReleaseLeftHotkey = 0x25;   // VK_LEFT
    std::int32_t FocusReleaseRightHotkey = 0x27;  // VK_RIGHT

    bool operator==(const KeyboardSettings&) const = default;
};

struct EnhancedSessionSettings {
    bool RedirectAudio = true;
    bool RedirectAudioCapture = false;
    bool RedirectDrives = false;
    bool RedirectPrinters = false;
    bool RedirectPorts = false;
    bool RedirectSmartCards = false;
    bool RedirectClipboard = true;
    bool RedirectDevices = false;
    bool RedirectPOSDevices = false;
    bool RedirectDynamicDrives = false;
    bool RedirectDynamicDevices = false;
    std::vector<std::string> Drives;   // single upper-case letters "A".."Z"
    std::vector<std::string> Devices;  // device identifiers as written

    bool operator==(const EnhancedSessionSettings&) const = default;
};

// SMBIOS strings; empty means not set.
struct ChipsetInfo {
    std::string BaseBoardSerialNumber;
    std::string ChassisSerialNumber;
    std::string ChassisAssetTag;
    // The strings from here to Family reach the compute system document only on a host with
    // SupportsBuild20348; the three above do so on any host.
    std::string Manufacturer;
    std::string ProductName;
    std::string Version;
    std::string SerialNumber;
    std::string UUID;
    std::string SKUNumber;
    std::string Family;
};

struct VmConfig {
    std::uint32_t Version = 1;
    GuestKind GuestType = GuestKind::Unknown;
    std::string Name;
    std::uint32_t ProcessorCount = 0;
    std::uint64_t MemorySize = 0;  // MiB
    ComPortsSettings ComPorts;
    GpuSettings Gpu;
    std::vector<NetworkAdapterSettings> NetworkAdapters;
    std::vector<ScsiDeviceSettings> ScsiDevices;  // position = attachment number
    bool SecureBoot = false;
    bool Tpm = false;
    // An empty path here or in the next two fields leaves its entry out of the document.
    std::string GuestStateFile;
    std::string RuntimeStateFile;
    std::string SaveStateFile;
    bool ExposeVirtualizationExtensions = false;
    KeyboardSettings Keyboard;
    EnhancedSessionSettings EnhancedSession;
    ChipsetInfo ChipsetInformation;
};
