#include <gtest/gtest.h>

#include "hcs/ModificationRequests.h"

TEST(ModificationRequests, EachBuilderGivesItsCompactRequest) {
    const NetworkAdapterSettings connected{true, "00-15-5D-01-02-03", "5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f"};
    const NetworkAdapterSettings disconnected{false, "", "0d1e2f30-4152-4637-8899-aabbccddeeff"};
    const ScsiDeviceSettings disk{ScsiDeviceKind::VirtualDisk, "/vms/a.vhdx"};
    const ScsiDeviceSettings image{ScsiDeviceKind::VirtualImage, "/iso/setup.iso"};
    struct Case {
        std::string request;
        const char* expected;
    } cases[] = {
        {BuildUpdateMemorySizeRequest(4096),
         R"({"RequestType":"Update","ResourcePath":"VirtualMachine/ComputeTopology/Memory/SizeInMB","Settings":4096})"},
        {BuildAddComPortRequest(1, "\\\\.\\pipe\\com2"),
         R"({"RequestType":"Add","ResourcePath":"VirtualMachine/Devices/ComPorts/1","Settings":{"NamedPipe":"\\\\.\\pipe\\com2"}})"},
        {BuildRemoveComPortRequest(0, ""),
         R"({"RequestType":"Remove","ResourcePath":"VirtualMachine/Devices/ComPorts/0","Settings":{"NamedPipe":""}})"},
        {BuildUpdateComPortRequest(0, "p"),
         R"({"RequestType":"Update","ResourcePath":"VirtualMachine/Devices/ComPorts/0","Settings":{"NamedPipe":"p"}})"},
        {BuildAddNetworkAdapterRequest(connected),
         R"({"RequestType":"Add","ResourcePath":"VirtualMachine/Devices/NetworkAdapters/5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f",)"
         R"("Settings":{"EndpointId":"5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f","MacAddress":"00-15-5D-01-02-03"}})"},
        {BuildRemoveNetworkAdapterRequest(disconnected),
         R"({"RequestType":"Remove","ResourcePath":"VirtualMachine/Devices/NetworkAdapters/0d1e2f30-4152-4637-8899-aabbccddeeff",)"
         R"("Settings":{"ConnectionState":"Disabled","EndpointId":"0d1e2f30-4152-4637-8899-aabbccddeeff","MacAddress":""}})"},
        {BuildAddScsiDeviceRequest(3, image),
         R"({"RequestType":"Add","ResourcePath":"VirtualMachine/Devices/Scsi/Kivotos Scsi Controller/Attachments/3",)"
         R"("Settings":{"Path":"/iso/setup.iso","Type":"Iso"}})"},
        {BuildUpdateScsiDeviceRequest(0, disk),
         R"({"RequestType":"Update","ResourcePath":"VirtualMachine/Devices/Scsi/Kivotos Scsi Controller/Attachments/0",)"
         R"("Settings":{"Path":"/vms/a.vhdx","Type":"VirtualDisk"}})"},
        {BuildUpdateGpuRequest(GpuSettings{GpuAssignment::List, true, {"PCI\\VEN_1", "PCI\\VEN_2"}}),
         R"({"RequestType":"Update","ResourcePath":"VirtualMachine/ComputeTopology/Gpu",)"
         R"("Settings":{"AllowVendorExtension":true,"AssignmentMode":"List",)"
         R"("AssignmentRequest":{"PCI\\VEN_1":65535,"PCI\\VEN_2":65535}}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.request, c.expected);
}

TEST(ModificationRequests, GpuModeFallsBackToDisabled) {
    struct Case {
        GpuSettings gpu;
        const char* settings;
    } cases[] = {
        {{GpuAssignment::Disabled, false, {"dev"}}, R"({"AllowVendorExtension":true,"AssignmentMode":"Disabled"})"},
        {{GpuAssignment::Default, false, {"dev"}}, R"({"AllowVendorExtension":true,"AssignmentMode":"Default"})"},
        {{GpuAssignment::Mirror, true, {}}, R"({"AllowVendorExtension":true,"AssignmentMode":"Mirror"})"},
        {{GpuAssignment::List, false, {}}, R"({"AllowVendorExtension":true,"AssignmentMode":"Disabled"})"},
        {{static_cast<GpuAssignment>(12), false, {"dev"}},
         R"({"AllowVendorExtension":true,"AssignmentMode":"Disabled"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        EXPECT_EQ(BuildUpdateGpuRequest(c.gpu), std::string(R"({"RequestType":"Update",)"
                                                             R"("ResourcePath":"VirtualMachine/ComputeTopology/Gpu",)"
                                                             R"("Settings":)") +
                                                     c.settings + "}");
    }
}
