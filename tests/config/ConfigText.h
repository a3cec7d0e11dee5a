/*
 * Builds configuration texts by plain string concatenation and turns a VmConfig into text for
 * comparison. A test passes its members through WithRequired or File to the reader, then compares
 * Describe of the result with Describe of an expected record, often one that starts from
 * RequiredRecord. Describe therefore decides what such a comparison can notice: a field it does
 * not print can differ without failing a test.
 */
#pragma once
// Helpers for tests of the configuration file: build a file around a few members, and show a
// record field by field so that a mismatch names the field.
#include <sstream>
#include <string>

#include "config/ConfigEnums.h"
#include "config/VmConfig.h"

namespace ConfigText {

// The UTF-8 byte-order mark, three bytes long; a test that wants a text without it cuts off
// exactly three.
inline constexpr char kBom[] = "\xEF\xBB\xBF";

// The members every readable file needs; a test appends its own, and a repeated key wins.
inline constexpr char kRequired[] =
    R"("Type": "VirtualMachine", "GuestType": "Windows", "Name": "vm", "ProcessorCount": 2, )"
    R"("MemorySize": 1024)";

// Members go in verbatim, without escaping or checking, so a test can also pass duplicate keys or
// broken JSON.
inline std::string File(const std::string& members) { return std::string(kBom) + R"({"Kivotos": {)" + members + "}}"; }

inline std::string WithRequired(const std::string& members) {
    // The empty case avoids a trailing comma, which strict JSON rejects.
    return File(members.empty() ? std::string(kRequired) : std::string(kRequired) + ", " + members);
}

// The record that WithRequired("") reads as.
inline VmConfig RequiredRecord() {
    // Must change together with kRequired. "Type" has no counterpart here, and fields not set keep
    // the defaults of VmConfig.
    VmConfig config;
    config.GuestType = GuestKind::Windows;
    config.Name = "vm";
    config.ProcessorCount = 2;
    config.MemorySize = 1024;
    return config;
}

// The brackets keep an empty list apart from a list holding one empty string: "X =" against "X =
// []".
inline void PutList(std::ostringstream& out, const char* name, const std::vector<std::string>& list) {
    out << name << " =";
    for (const auto& item : list) {
        out << " [" << item << "]";
    }
    out << "\n";
}

inline std::string Describe(const VmConfig& c) {
    std::ostringstream out;
    // Enumerations are printed as numbers because ToText gives the first row for a value outside
    // its table, so the text alone would hide such a value.
    out << "Version = " << c.Version << "\n"
        << "GuestType = " << ToText(c.GuestType) << " (" << static_cast<unsigned>(c.GuestType) << ")\n"
        << "Name = [" << c.Name << "]\n"
        << "ProcessorCount = " << c.ProcessorCount << "\n"
        << "MemorySize = " << c.MemorySize << "\n"
        << "ComPorts.UefiConsole = " << static_cast<unsigned>(c.ComPorts.UefiConsole) << "\n"
        << "ComPorts.ComPort1 = [" << c.ComPorts.ComPort1 << "]\n"
        << "ComPorts.ComPort2 = [" << c.ComPorts.ComPort2 << "]\n"
        << "Gpu.AssignmentMode = " << static_cast<unsigned>(c.Gpu.AssignmentMode) << "\n"
        << "Gpu.EnableHostDriverStore = " << c.Gpu.EnableHostDriverStore << "\n";
    PutList(out, "Gpu.SelectedDevices", c.Gpu.SelectedDevices);
    // One line per adapter, in order; an empty list prints nothing, so a missing adapter shows up
    // as a missing line.
    for (const auto& adapter : c.NetworkAdapters) {
        out << "NetworkAdapter = " << adapter.Connected << " [" << adapter.MacAddress << "] [" << adapter.EndpointId
            << "]\n";
    }
    for (const auto& device : c.ScsiDevices) {
        out << "ScsiDevice = " << static_cast<unsigned>(device.Type) << " [" << device.Path << "]\n";
    }
    out << "SecureBoot = " << c.SecureBoot << "\n"
        << "Tpm = " << c.Tpm << "\n"
        << "GuestStateFile = [" << c.GuestStateFile << "]\n"
        << "RuntimeStateFile = [" << c.RuntimeStateFile << "]\n"
        << "SaveStateFile = [" << c.SaveStateFile << "]\n"
        << "ExposeVirtualizationExtensions = " << c.ExposeVirtualizationExtensions << "\n";
    const auto& k = c.Keyboard;
    out << "Keyboard = " << k.RedirectKeyCombinations << " " << k.FullScreenHotkey << " " << k.CtrlEscHotkey << " "
        << k.AltEscHotkey << " " << k.AltTabHotkey << " " << k.AltShiftTabHotkey << " " << k.AltSpaceHotkey << " "
        << k.CtrlAltDelHotkey << " " << k.FocusReleaseLeftHotkey << " " << k.FocusReleaseRightHotkey << "\n";
    const auto& e = c.EnhancedSession;
    // The flags run together as digits in a fixed order. The defaults, with only audio and
    // clipboard on, give "10000010000". The hotkeys above need spaces, since 1 and 23 would
    // otherwise look like 12 and 3.
    out << "EnhancedSession = " << e.RedirectAudio << e.RedirectAudioCapture << e.RedirectDrives << e.RedirectPrinters
        << e.RedirectPorts << e.RedirectSmartCards << e.RedirectClipboard << e.RedirectDevices << e.RedirectPOSDevices
        << e.RedirectDynamicDrives << e.RedirectDynamicDevices << "\n";
    PutList(out, "EnhancedSession.Drives", e.Drives);
    PutList(out, "EnhancedSession.Devices", e.Devices);
    const auto& s = c.ChipsetInformation;
    out << "ChipsetInformation = [" << s.BaseBoardSerialNumber << "] [" << s.ChassisSerialNumber << "] ["
        << s.ChassisAssetTag << "] [" << s.Manufacturer << "] [" << s.ProductName << "] [" << s.Version << "] ["
        << s.SerialNumber << "] [" << s.UUID << "] [" << s.SKUNumber << "] [" << s.Family << "]\n";
    return out.str();
}

}  // namespace ConfigText
