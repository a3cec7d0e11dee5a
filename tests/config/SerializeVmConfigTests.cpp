/*
 * Checks the text SerializeVmConfig makes from records, in three ways. A table changes a default
 * record, parses the output and looks up single places in it by JSON pointer; one test compares a
 * whole file character by character; the last ones cover refusal of bad text and the way back
 * through ParseVmConfig. The table compares parsed values, so layout and key order matter only in
 * the exact-text test.
 */
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/ConfigReader.h"
#include "config/ConfigText.h"
#include "config/ConfigWriter.h"

namespace {

using nlohmann::json;

// One expectation about the output. An empty Pointer means the whole configuration object, which
// also rules out extra keys; a longer one such as "/Gpu" looks only at that place.
struct Emitted {
    const char* Pointer;               // inside the configuration object
    std::optional<const char*> Value;  // JSON text; none when the key must be left out
};

// One change to a default record and the places to look at afterwards; keys that a row does not
// name are not checked.
struct WriteCase {
    const char* Name;
    std::function<void(VmConfig&)> Change;  // applied to a default record
    std::vector<Emitted> Expected;
};

// The first row lists the complete set of keys that are written even for a default record; other
// members appear only once they differ or are set.
TEST(SerializeVmConfig, WritesOnlyWhatDiffersFromTheDefaults) {
    const WriteCase cases[] = {
        {"default record",
         [](VmConfig&) {},
         {{"", R"({"ComPorts": {"UefiConsole": "Disabled"}, "Gpu": {"AssignmentMode": "Disabled"},
                   "GuestType": "Unknown", "MemorySize": 0, "Name": "", "ProcessorCount": 0,
                   "Type": "VirtualMachine", "Version": 1})"}}},
        {"values outside the enumeration tables",
         [](VmConfig& c) {
             // Values without a name are written as the first row of their table, so the output
             // still holds a text the reader knows.
             c.GuestType = static_cast<GuestKind>(9);
             c.ComPorts.UefiConsole = static_cast<UefiConsoleKind>(7);
             c.Gpu.AssignmentMode = static_cast<GpuAssignment>(9);
             c.ScsiDevices = {{static_cast<ScsiDeviceKind>(5), "a"}};
         },
         {{"/GuestType", R"("Unknown")"},
          {"/ComPorts/UefiConsole", R"("Disabled")"},
          {"/Gpu/AssignmentMode", R"("Disabled")"},
          {"/ScsiDevices", R"([{"Type": "VirtualDisk", "Path": "a"}])"}}},
        {"numbers in full",
         [](VmConfig& c) {
             c.Version = 4294967295u;
             c.ProcessorCount = 4294967295u;
             // 2^40 is 1099511627776, too large for 32 bits; the writer must not cut it, although
             // the reader clamps a huge size to 4294967295.
             c.MemorySize = 1ull << 40;
         },
         {{"/Version", "4294967295"}, {"/ProcessorCount", "4294967295"}, {"/MemorySize", "1099511627776"}}},
        {"flags only when true, files only when set",
         [](VmConfig& c) {
             c.SecureBoot = true;
             c.ExposeVirtualizationExtensions = true;
             c.SaveStateFile = "vm.SaveState.vmrs";
         },
         {{"/SecureBoot", "true"},
          {"/Tpm", std::nullopt},
          {"/ExposeVirtualizationExtensions", "true"},
          {"/GuestStateFile", std::nullopt},
          {"/RuntimeStateFile", std::nullopt},
          {"/SaveStateFile", R"("vm.SaveState.vmrs")"}}},
        {"COM ports and GPU members",
         [](VmConfig& c) {
             // ComPort1 stays empty and is left out, but UefiConsole is written even at its
             // default.
             c.ComPorts.ComPort2 = "p2";
             c.Gpu = {GpuAssignment::List, true, {"g1", "g2"}};
         },
         {{"/ComPorts", R"({"UefiConsole": "Disabled", "ComPort2": "p2"})"},
          {"/Gpu", R"({"AssignmentMode": "List", "EnableHostDriverStore": true, "SelectedDevices": ["g1", "g2"]})"}}},
        {"adapters always say whether they are connected",
         [](VmConfig& c) {
             // The first adapter is all defaults and still yields an entry, so the second keeps
             // its position; its empty MacAddress is left out.
             c.NetworkAdapters = {{}, {true, "", "e"}};
         },
         {{"/NetworkAdapters", R"([{"Connected": false}, {"Connected": true, "EndpointId": "e"}])"}}},
        {"an empty optical drive",
         [](VmConfig& c) {
             // Path is left out, not written as an empty string; the reader keeps an image without
             // one.
             c.ScsiDevices = {{ScsiDeviceKind::VirtualImage, ""}};
         },
         {{"/ScsiDevices", R"([{"Type": "VirtualImage"}])"}}},
        {"keyboard: only the differences, hotkeys signed",
         [](VmConfig& c) {
             c.Keyboard.RedirectKeyCombinations = false;
             // Written as -1, not as 4294967295, though the reader turns both into the same value.
             c.Keyboard.AltTabHotkey = -1;
         },
         {{"/Keyboard", R"({"RedirectKeyCombinations": false, "AltTabHotkey": -1})"}}},
        {"redirections against their own defaults",
         [](VmConfig& c) {
             // A flag is written when it differs from its own default, not when it is true: audio
             // and clipboard default to on, so false is what has to be stored.
             c.EnhancedSession.RedirectAudio = false;
             c.EnhancedSession.RedirectClipboard = false;
             c.EnhancedSession.RedirectPrinters = true;
             c.EnhancedSession.Devices = {"dev"};
         },
         {{"/EnhancedSession",
           R"({"RedirectAudio": false, "RedirectClipboard": false, "RedirectPrinters": true, "Devices": ["dev"]})"}}},
        {"drive letters normalised on writing",
         [](VmConfig& c) {
             // "c:" becomes C, and "1" and the empty string vanish, the same rule as on reading.
             c.EnhancedSession.Drives = {"c:", "1", "", "D"};
         },
         {{"/EnhancedSession", R"({"Drives": ["C", "D"]})"}}},
        {"no drive letter survives",
         [](VmConfig& c) {
             // The list was not empty, so the key is still written, but with null and not an empty
             // array.
             c.EnhancedSession.Drives = {"1", ""};
         },
         {{"/EnhancedSession", R"({"Drives": null})"}}},
        {"chipset strings only when set",
         [](VmConfig& c) { c.ChipsetInformation.SKUNumber = "S1"; },
         {{"/ChipsetInformation", R"({"SKUNumber": "S1"})"},
          {"/Keyboard", std::nullopt},
          {"/EnhancedSession", std::nullopt}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        VmConfig config;
        test.Change(config);
        const json written = json::parse(SerializeVmConfig(config));
        // The root must hold nothing besides the configuration object. A failed ASSERT leaves the
        // whole test, so later rows do not run.
        ASSERT_EQ(written.size(), 1u);
        const json& object = written.at("Kivotos");
        for (const auto& [pointer, value] : test.Expected) {
            SCOPED_TRACE(pointer);
            const json::json_pointer at(pointer);
            if (value) {
                // Has to come before at(), which throws when the place does not exist.
                ASSERT_TRUE(object.contains(at));
                EXPECT_EQ(object.at(at), json::parse(*value));
            } else {
                EXPECT_FALSE(object.contains(at));
            }
        }
    }
}

// Fixes the layout: two spaces per level, keys sorted by name, no byte-order mark and no line
// break at the end.
TEST(SerializeVmConfig, WritesTheExactText) {
    VmConfig config;
    config.GuestType = GuestKind::Linux;
    // Quotes and the tab must come out escaped, the accented letter as its two UTF-8 bytes. The
    // expected raw literal is interrupted there because escapes such as \xC3 have no meaning
    // inside it.
    config.Name = "Caf\xC3\xA9 \"lab\"\t";
    config.ProcessorCount = 4;
    config.MemorySize = 8192;
    config.ComPorts.UefiConsole = UefiConsoleKind::ComPort1;
    config.ComPorts.ComPort1 = R"(\\.\pipe\vm-com1)";
    config.Gpu.AssignmentMode = GpuAssignment::List;
    config.Gpu.SelectedDevices = {"GPU-0"};
    config.NetworkAdapters = {{true, "00-15-5D-00-00-01", ""}};
    config.ScsiDevices = {{ScsiDeviceKind::VirtualDisk, "vm.vhdx"}, {ScsiDeviceKind::VirtualImage, ""}};
    config.Tpm = true;
    config.Keyboard.AltTabHotkey = -1;
    config.EnhancedSession.RedirectAudio = false;
    config.EnhancedSession.Drives = {"C"};
    config.ChipsetInformation.UUID = "u";

    EXPECT_EQ(SerializeVmConfig(config),
              "{\n"
              R"(  "Kivotos": {
    "ChipsetInformation": {
      "UUID": "u"
    },
    "ComPorts": {
      "ComPort1": "\\\\.\\pipe\\vm-com1",
      "UefiConsole": "ComPort1"
    },
    "EnhancedSession": {
      "Drives": [
        "C"
      ],
      "RedirectAudio": false
    },
    "Gpu": {
      "AssignmentMode": "List",
      "SelectedDevices": [
        "GPU-0"
      ]
    },
    "GuestType": "Linux",
    "Keyboard": {
      "AltTabHotkey": -1
    },
    "MemorySize": 8192,
    "Name": "Caf)"
              "\xC3\xA9"
              R"( \"lab\"\t",
    "NetworkAdapters": [
      {
        "Connected": true,
        "MacAddress": "00-15-5D-00-00-01"
      }
    ],
    "ProcessorCount": 4,
    "ScsiDevices": [
      {
        "Path": "vm.vhdx",
        "Type": "VirtualDisk"
      },
      {
        "Type": "VirtualImage"
      }
    ],
    "Tpm": true,
    "Type": "VirtualMachine",
    "Version": 1
  }
})");
}

TEST(SerializeVmConfig, RefusesTextThatIsNotUtf8) {
    VmConfig config;
    // The byte FF cannot occur in UTF-8. The JSON library throws on it when writing, so no file
    // text with replaced characters comes back.
    config.ComPorts.ComPort1 = "\xFF";
    EXPECT_THROW(SerializeVmConfig(config), nlohmann::json::type_error);
}

// Every field away from its default, within what the reader can give back.
VmConfig FullRecord() {
    VmConfig c;
    c.GuestType = GuestKind::Windows;
    c.Name = "Full \xE6\x97\xA5 \"vm\"";
    c.ProcessorCount = 16;
    // The largest size that survives reading, which clamps at this value.
    c.MemorySize = 4294967295u;
    c.ComPorts = {UefiConsoleKind::ComPort2, R"(\\.\pipe\one)", R"(\\.\pipe\two)"};
    // The devices are deliberately out of alphabetical order, so a list that got sorted on the way
    // would show.
    c.Gpu = {GpuAssignment::List, true, {"gpu-b", "gpu-a"}};
    // The second adapter is all defaults and must still come back as an entry of its own.
    c.NetworkAdapters = {{true, "00-15-5D-AA-BB-CC", "{6a1c5f0e-0000-4000-8000-000000000001}"}, {false, "", ""}};
    c.ScsiDevices = {{ScsiDeviceKind::VirtualDisk, "disk.vhdx"},
                     {ScsiDeviceKind::VirtualImage, ""},
                     {ScsiDeviceKind::PhysicalDevice, R"(\\.\PhysicalDrive2)"}};
    c.SecureBoot = true;
    c.Tpm = true;
    c.GuestStateFile = "g.vmgs";
    c.RuntimeStateFile = "r.vmrs";
    c.SaveStateFile = "s.vmrs";
    c.ExposeVirtualizationExtensions = true;
    // Filled by position, so it depends on the order of the members in the struct. The hotkeys all
    // differ, which exposes two that were swapped, and include a negative and the largest signed
    // 32-bit value.
    c.Keyboard = {false, 1, 2, 3, 4, 5, 6, 7, -8, 0x7FFFFFFF};
    auto& e = c.EnhancedSession;
    e.RedirectAudio = e.RedirectClipboard = false;
    e.RedirectAudioCapture = e.RedirectDrives = e.RedirectPrinters = e.RedirectPorts = true;
    e.RedirectSmartCards = e.RedirectDevices = e.RedirectPOSDevices = true;
    e.RedirectDynamicDrives = e.RedirectDynamicDevices = true;
    // Already single capital letters; anything else would be normalised and the comparison would
    // fail.
    e.Drives = {"Z", "C"};
    e.Devices = {"dev2", "dev1"};
    c.ChipsetInformation = {"bb", "cs", "tag", "maker", "product", "v1", "sn", "uuid", "sku", "family"};
    return c;
}

// Compares twice: the fields after one round trip, here with a byte-order mark in front, and then
// the text itself, which must be identical when written again from a file without the mark.
TEST(SerializeVmConfig, FullRecordComesBackUnchanged) {
    const VmConfig record = FullRecord();
    const std::string text = SerializeVmConfig(record);
    EXPECT_EQ(ConfigText::Describe(ParseVmConfig(std::string(ConfigText::kBom) + text)), ConfigText::Describe(record));
    EXPECT_EQ(SerializeVmConfig(ParseVmConfig(text)), text);
}

}  // namespace
