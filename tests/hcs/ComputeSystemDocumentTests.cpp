/*
 * Pins the JSON text that BuildComputeSystemDocument produces for a VmConfig and a
 * ComputeSystemHost. Two tests compare the entire text, one with nearly all optional parts filled
 * in and one with almost none, so layout and member order count there. A table of cases then
 * changes the minimal configuration one way at a time and looks at a single place of the parsed
 * document. The last test covers file paths, whose expected values depend on the process's current
 * directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "hcs/ComputeSystemDocument.h"

namespace {

// With the flag true the document gains VideoMonitor's ResolutionType and, under Chipset,
// SystemInformation. The SID ends up in both AccessSids lists.
const ComputeSystemHost NewHost{true, "S-1-5-21-1000"};
// Same SID as NewHost, so a difference between the two hosts' documents can only come from the
// flag.
const ComputeSystemHost OldHost{false, "S-1-5-21-1000"};

// Sets five fields and leaves the rest at VmConfig's defaults. The minimal expected text and the
// case table rest on those defaults: a changed default, such as the UEFI console that now comes
// out as "Disabled", shows up in both.
VmConfig MinimalConfig() {
    VmConfig config;
    config.GuestType = GuestKind::Windows;
    config.Name = "Arona";
    config.ProcessorCount = 2;
    config.MemorySize = 2048;
    return config;
}

// Builds on the minimal configuration and overrides its name, processor count and memory, so only
// GuestType is carried over unchanged.
VmConfig RichConfig() {
    VmConfig config = MinimalConfig();
    config.Name = "Hoshino";
    config.ProcessorCount = 8;
    config.MemorySize = 16384;
    config.ComPorts.UefiConsole = UefiConsoleKind::ComPort1;
    // After C++ unescaping this is \\.\pipe\hoshino-com1. ComPort2 stays unset, so the expected
    // ComPorts object has the key "0" alone.
    config.ComPorts.ComPort1 = "\\\\.\\pipe\\hoshino-com1";
    config.Gpu.AssignmentMode = GpuAssignment::List;
    // Together with the List mode this yields the HostDriverStore share twice, under Plan9 and
    // under VirtualSmb. The device selected on the next line appears nowhere in the expected
    // document.
    config.Gpu.EnableHostDriverStore = true;
    config.Gpu.SelectedDevices = {"PCI\\VEN_10DE"};
    // One connected and one disconnected adapter. Only the first reaches the document, keyed by
    // its endpoint id, which is also repeated as EndpointId.
    config.NetworkAdapters = {
        {true, "00-15-5D-01-02-03", "5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f"},
        {false, "00-15-5D-0A-0B-0C", "0d1e2f30-4152-4637-8899-aabbccddeeff"},
    };
    // An entry's position becomes its attachment key: "0" is the VirtualDisk, "1" the Iso, "2" the
    // PassThru device. The image has no path on purpose: an empty path must stay empty and not
    // turn into the current directory.
    config.ScsiDevices = {
        {ScsiDeviceKind::VirtualDisk, "/vms/hoshino/system.vhdx"},
        {ScsiDeviceKind::VirtualImage, ""},
        {ScsiDeviceKind::PhysicalDevice, "/dev/disk7"},
    };
    // Secure boot adds the two template members under Uefi. It does not bring in SecuritySettings,
    // which depends on the Tpm flag below, as the "no tpm" case shows.
    config.SecureBoot = true;
    config.Tpm = true;
    // These paths are absolute so that the expected text is the same whatever directory the tests
    // run in.
    config.GuestStateFile = "/vms/hoshino/Hoshino.vmgs";
    config.RuntimeStateFile = "/vms/hoshino/Hoshino.vmrs";
    config.SaveStateFile = "/vms/hoshino/Hoshino.SaveState.vmrs";
    config.ExposeVirtualizationExtensions = true;
    // Each string has its own value, so two swapped members would be noticed. The base board and
    // chassis strings land directly under Chipset, the remaining ones under SystemInformation.
    config.ChipsetInformation.BaseBoardSerialNumber = "BB-1";
    config.ChipsetInformation.ChassisSerialNumber = "CH-2";
    config.ChipsetInformation.ChassisAssetTag = "TAG-3";
    config.ChipsetInformation.Manufacturer = "Millennium";
    config.ChipsetInformation.ProductName = "Abydos";
    config.ChipsetInformation.Version = "1.0";
    config.ChipsetInformation.SerialNumber = "SN-4";
    config.ChipsetInformation.UUID = "6a1f7a9e-2f35-4d8a-9c36-3b0f3e1d2c4b";
    config.ChipsetInformation.SKUNumber = "SKU-5";
    config.ChipsetInformation.Family = "Schale";
    return config;
}

// Malformed text makes parse throw, which fails the calling test. Parsing also drops whitespace
// and member order, so only the two full-text tests guard those.
nlohmann::json Parsed(const VmConfig& config, const ComputeSystemHost& host) {
    return nlohmann::json::parse(BuildComputeSystemDocument(config, host));
}

}  // namespace

// Compares character for character: two-space indentation and members sorted by byte value, which
// puts "SKUNumber" before "SerialNumber". In the raw string a doubled backslash is JSON's own
// escape, so "\\\\.\\pipe" stands for \\.\pipe.
TEST(ComputeSystemDocument, RichConfigurationOnANewHost) {
    EXPECT_EQ(BuildComputeSystemDocument(RichConfig(), NewHost), R"({
  "Owner": "Hoshino",
  "SchemaVersion": {
    "Major": 2,
    "Minor": 1
  },
  "ShouldTerminateOnLastHandleClosed": true,
  "VirtualMachine": {
    "Chipset": {
      "BaseBoardSerialNumber": "BB-1",
      "ChassisAssetTag": "TAG-3",
      "ChassisSerialNumber": "CH-2",
      "SystemInformation": {
        "Family": "Schale",
        "Manufacturer": "Millennium",
        "ProductName": "Abydos",
        "SKUNumber": "SKU-5",
        "SerialNumber": "SN-4",
        "UUID": "6a1f7a9e-2f35-4d8a-9c36-3b0f3e1d2c4b",
        "Version": "1.0"
      },
      "Uefi": {
        "ApplySecureBootTemplate": "Apply",
        "Console": "ComPort1",
        "SecureBootTemplateId": "1734c6e8-3154-4dda-ba5f-a874cc483422"
      }
    },
    "ComputeTopology": {
      "Memory": {
        "AllowOvercommit": true,
        "SizeInMB": 16384
      },
      "Processor": {
        "Count": 8,
        "ExposeVirtualizationExtensions": true
      }
    },
    "Devices": {
      "ComPorts": {
        "0": {
          "NamedPipe": "\\\\.\\pipe\\hoshino-com1"
        }
      },
      "EnhancedModeVideo": {
        "ConnectionOptions": {
          "AccessSids": [
            "S-1-5-21-1000"
          ],
          "NamedPipe": "\\\\.\\pipe\\Hoshino.EnhancedSession"
        }
      },
      "Keyboard": {},
      "Mouse": {},
      "NetworkAdapters": {
        "5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f": {
          "EndpointId": "5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f",
          "MacAddress": "00-15-5D-01-02-03"
        }
      },
      "Plan9": {
        "Shares": [
          {
            "AccessName": "HostDriverStore",
            "Flags": 1,
            "Name": "HostDriverStore",
            "Path": "C:\\Windows\\System32\\DriverStore",
            "Port": 50001
          }
        ]
      },
      "Scsi": {
        "Kivotos Scsi Controller": {
          "Attachments": {
            "0": {
              "Path": "/vms/hoshino/system.vhdx",
              "Type": "VirtualDisk"
            },
            "1": {
              "Path": "",
              "Type": "Iso"
            },
            "2": {
              "Path": "/dev/disk7",
              "Type": "PassThru"
            }
          }
        }
      },
      "VideoMonitor": {
        "ConnectionOptions": {
          "AccessSids": [
            "S-1-5-21-1000"
          ],
          "NamedPipe": "\\\\.\\pipe\\Hoshino.BasicSession"
        },
        "HorizontalResolution": 1024,
        "ResolutionType": 4,
        "VerticalResolution": 768
      },
      "VirtualSmb": {
        "Shares": [
          {
            "Name": "HostDriverStore",
            "Options": {
              "PseudoDirnotify": true,
              "PseudoOplocks": true,
              "ReadOnly": true,
              "SupportCloudFiles": true
            },
            "Path": "C:\\Windows\\System32\\DriverStore"
          }
        ]
      }
    },
    "GuestState": {
      "GuestStateFilePath": "/vms/hoshino/Hoshino.vmgs",
      "RuntimeStateFilePath": "/vms/hoshino/Hoshino.vmrs"
    },
    "RestoreState": {
      "SaveStateFilePath": "/vms/hoshino/Hoshino.SaveState.vmrs"
    },
    "SecuritySettings": {
      "EnableTpm": true,
      "Isolation": {
        "IsolationType": "GuestStateOnly"
      }
    }
  }
})");
}

// Unused parts such as Scsi, GuestState and SecuritySettings must be left out altogether, whereas
// ComPorts stays as an explicit null. Being an old host, it also gets no ResolutionType.
TEST(ComputeSystemDocument, MinimalConfigurationOnAnOldHost) {
    EXPECT_EQ(BuildComputeSystemDocument(MinimalConfig(), OldHost), R"({
  "Owner": "Arona",
  "SchemaVersion": {
    "Major": 2,
    "Minor": 1
  },
  "ShouldTerminateOnLastHandleClosed": true,
  "VirtualMachine": {
    "Chipset": {
      "Uefi": {
        "Console": "Disabled"
      }
    },
    "ComputeTopology": {
      "Memory": {
        "AllowOvercommit": true,
        "SizeInMB": 2048
      },
      "Processor": {
        "Count": 2
      }
    },
    "Devices": {
      "ComPorts": null,
      "EnhancedModeVideo": {
        "ConnectionOptions": {
          "AccessSids": [
            "S-1-5-21-1000"
          ],
          "NamedPipe": "\\\\.\\pipe\\Arona.EnhancedSession"
        }
      },
      "Keyboard": {},
      "Mouse": {},
      "VideoMonitor": {
        "ConnectionOptions": {
          "AccessSids": [
            "S-1-5-21-1000"
          ],
          "NamedPipe": "\\\\.\\pipe\\Arona.BasicSession"
        },
        "HorizontalResolution": 1024,
        "VerticalResolution": 768
      }
    }
  }
})");
}

// Each case changes the minimal configuration and looks at one place of the document; an
// empty expectation means the member must be absent.
TEST(ComputeSystemDocument, MembersFollowTheirConditions) {
    using Json = nlohmann::json;
    struct Case {
        const char* name;
        std::function<void(VmConfig&)> change;
        // The last case binds this to a temporary. Aggregate initialisation extends that
        // temporary's life to the array's, but giving Case a constructor would leave the reference
        // dangling.
        const ComputeSystemHost& host;
        const char* pointer;
        // A Json() value is not the same as std::nullopt: it demands that the member exists and is
        // null. "no smbios strings" expects null on the new host, while "smbios on old host"
        // expects no member at all.
        std::optional<Json> expected;
    };
    // Enum values outside the known range must still give a document: console 9 falls back to
    // "Disabled", and SCSI kind 7 yields an empty Type.
    const Case cases[] = {
        {"console default", [](VmConfig& c) { c.ComPorts.UefiConsole = UefiConsoleKind::Default; }, OldHost,
         "/VirtualMachine/Chipset/Uefi/Console", "Default"},
        {"console port 2", [](VmConfig& c) { c.ComPorts.UefiConsole = UefiConsoleKind::ComPort2; }, OldHost,
         "/VirtualMachine/Chipset/Uefi/Console", "ComPort2"},
        {"console out of range", [](VmConfig& c) { c.ComPorts.UefiConsole = static_cast<UefiConsoleKind>(9); }, OldHost,
         "/VirtualMachine/Chipset/Uefi/Console", "Disabled"},
        {"no smbios strings", [](VmConfig&) {}, NewHost, "/VirtualMachine/Chipset/SystemInformation", Json()},
        {"one smbios string", [](VmConfig& c) { c.ChipsetInformation.Family = "F"; }, NewHost,
         "/VirtualMachine/Chipset/SystemInformation", Json{{"Family", "F"}}},
        {"smbios on old host", [](VmConfig& c) { c.ChipsetInformation.Family = "F"; }, OldHost,
         "/VirtualMachine/Chipset/SystemInformation", std::nullopt},
        {"chassis tag alone", [](VmConfig& c) { c.ChipsetInformation.ChassisAssetTag = "T"; }, OldHost,
         "/VirtualMachine/Chipset", Json{{"ChassisAssetTag", "T"}, {"Uefi", {{"Console", "Disabled"}}}}},
        {"resolution type on new host", [](VmConfig&) {}, NewHost,
         "/VirtualMachine/Devices/VideoMonitor/ResolutionType", 4},
        {"only the second port", [](VmConfig& c) { c.ComPorts.ComPort2 = "p2"; }, OldHost,
         "/VirtualMachine/Devices/ComPorts", Json{{"1", {{"NamedPipe", "p2"}}}}},
        {"both ports",
         [](VmConfig& c) {
             // Keys are the port number less one, so ComPort1 is "0" and ComPort2 is "1". The case
             // above shows that the second port keeps "1" even when it is alone.
             c.ComPorts.ComPort1 = "p1";
             c.ComPorts.ComPort2 = "p2";
         },
         OldHost, "/VirtualMachine/Devices/ComPorts", Json{{"0", {{"NamedPipe", "p1"}}}, {"1", {{"NamedPipe", "p2"}}}}},
        {"all adapters disconnected",
         [](VmConfig& c) {
             // A list without a connected adapter gives null, unlike an empty list, which leaves
             // the member out as in the minimal document.
             c.NetworkAdapters = {{false, "m1", "id1"}, {false, "m2", "id2"}};
         },
         OldHost, "/VirtualMachine/Devices/NetworkAdapters", Json()},
        {"same endpoint twice, the later wins",
         [](VmConfig& c) {
             // Entries are keyed by endpoint id: m1 is entered, the disconnected m0 leaves it
             // alone, and m2 replaces it.
             c.NetworkAdapters = {{true, "m1", "id"}, {false, "m0", "id"}, {true, "m2", "id"}};
         },
         OldHost, "/VirtualMachine/Devices/NetworkAdapters",
         Json{{"id", {{"EndpointId", "id"}, {"MacAddress", "m2"}}}}},
        {"adapter without identity",
         [](VmConfig& c) {
             // A connected adapter is kept even when its endpoint id is empty; the empty text then
             // serves as the key.
             c.NetworkAdapters = {{true, "", ""}};
         },
         OldHost, "/VirtualMachine/Devices/NetworkAdapters", Json{{"", {{"EndpointId", ""}, {"MacAddress", ""}}}}},
        {"scsi kind out of range",
         [](VmConfig& c) {
             c.ScsiDevices = {{static_cast<ScsiDeviceKind>(7), "/d"}};
         },
         OldHost, "/VirtualMachine/Devices/Scsi/Kivotos Scsi Controller/Attachments/0",
         Json{{"Path", "/d"}, {"Type", ""}}},
        {"driver store off", [](VmConfig& c) { c.Gpu.AssignmentMode = GpuAssignment::Default; }, OldHost,
         "/VirtualMachine/Devices/VirtualSmb", std::nullopt},
        {"guest state file alone", [](VmConfig& c) { c.GuestStateFile = "/g.vmgs"; }, OldHost,
         "/VirtualMachine/GuestState", Json{{"GuestStateFilePath", "/g.vmgs"}}},
        {"runtime state file alone", [](VmConfig& c) { c.RuntimeStateFile = "/r.vmrs"; }, OldHost,
         "/VirtualMachine/GuestState", Json{{"RuntimeStateFilePath", "/r.vmrs"}}},
        {"no tpm", [](VmConfig& c) { c.SecureBoot = true; }, OldHost, "/VirtualMachine/SecuritySettings", std::nullopt},
        {"non-ascii name", [](VmConfig& c) { c.Name = "\xE3\x83\x8E\xE3\x82\xA2"; }, OldHost,
         "/VirtualMachine/Devices/VideoMonitor/ConnectionOptions/NamedPipe",
         "\\\\.\\pipe\\\xE3\x83\x8E\xE3\x82\xA2.BasicSession"},
        {"empty user sid", [](VmConfig&) {}, ComputeSystemHost{false, ""},
         "/VirtualMachine/Devices/EnhancedModeVideo/ConnectionOptions/AccessSids", Json::array({""})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts afresh for each case, so one case's change cannot leak into the next.
        VmConfig config = MinimalConfig();
        c.change(config);
        Json document = Parsed(config, c.host);
        Json::json_pointer pointer(c.pointer);
        if (!c.expected) {
            EXPECT_FALSE(document.contains(pointer));
        } else {
            // Must come before the lookup below: operator[] on a non-const document creates a
            // missing member as null, which would then satisfy a case expecting Json(). A failure
            // here ends the whole test, so later cases do not run.
            ASSERT_TRUE(document.contains(pointer));
            EXPECT_EQ(document[pointer], *c.expected);
        }
    }
}

TEST(ComputeSystemDocument, RelativePathsResolveAgainstTheCurrentDirectory) {
    VmConfig config = MinimalConfig();
    config.GuestStateFile = "Arona.vmgs";
    // The ".." must be folded away, leaving the file directly in the current directory. The test
    // creates no "state" folder, so the result cannot depend on one existing.
    config.RuntimeStateFile = "state/../Arona.vmrs";
    config.SaveStateFile = "Arona.SaveState.vmrs";
    config.ScsiDevices = {{ScsiDeviceKind::VirtualDisk, "disks/a.vhdx"}};
    const std::string folder = std::filesystem::current_path().string();

    // Taken by value because operator[] refers into the temporary that Parsed returns; a reference
    // would dangle after this statement.
    nlohmann::json machine = Parsed(config, OldHost)["VirtualMachine"];
    EXPECT_EQ(machine["GuestState"]["GuestStateFilePath"], folder + "/Arona.vmgs");
    EXPECT_EQ(machine["GuestState"]["RuntimeStateFilePath"], folder + "/Arona.vmrs");
    EXPECT_EQ(machine["RestoreState"]["SaveStateFilePath"], folder + "/Arona.SaveState.vmrs");
    // SCSI paths follow the same rule as the state files, in contrast to the empty path in
    // RichConfig.
    EXPECT_EQ(machine["Devices"]["Scsi"]["Kivotos Scsi Controller"]["Attachments"]["0"]["Path"],
              folder + "/disks/a.vhdx");
}
