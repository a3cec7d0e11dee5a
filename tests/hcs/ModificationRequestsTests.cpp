/*
 * Checks the JSON requests that change a running machine at two levels. The first two tests call
 * the builders directly and compare whole strings, so they need no machine. The RunningMachine
 * tests send the same requests through the functions that take a ComputeSystem, then read the
 * host's stored configuration to see the effect. The host's call log links the levels: the
 * configuration text it recorded must equal what the matching builder returns. The log and the
 * injected failures are state shared with the host, so the fixture clears both before it creates
 * its machine.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include <computecore.h>

#include "hcs/ComputeSystemDocument.h"
#include "hcs/ModificationRequests.h"
#include "hcs/NetworkEndpoint.h"
#include "platform/host/compute/ComputeHost.h"
#include "platform/testing/HostCallLog.h"
#include "platform/host/HostState.h"
#include "support/Text.h"

TEST(ModificationRequests, EachBuilderGivesItsCompactRequest) {
    // The two adapters differ in more than values: the disconnected one is expected to gain
    // "ConnectionState":"Disabled", while the connected one has no such key at all. An empty MAC
    // address is still written, as "".
    const NetworkAdapterSettings connected{true, "00-15-5D-01-02-03", "5f0c2b1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f"};
    const NetworkAdapterSettings disconnected{false, "", "0d1e2f30-4152-4637-8899-aabbccddeeff"};
    const ScsiDeviceSettings disk{ScsiDeviceKind::VirtualDisk, "/vms/a.vhdx"};
    const ScsiDeviceSettings image{ScsiDeviceKind::VirtualImage, "/iso/setup.iso"};
    // The comparison is on exact text, so key order and the absence of spaces are part of what is
    // checked; the keys of each object stand in alphabetical order. The expected strings are raw
    // literals holding JSON escapes: \\\\.\\pipe\\com2 there is the pipe name \\.\pipe\com2 that
    // the builder was given.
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

// Devices matter in List mode alone: "dev" leaves no trace under Disabled or Default. List with no
// devices, and the value 12 that the builder does not recognise, both come out as Disabled.
// AllowVendorExtension is expected to be true whether the second field is true or false.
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
        // The rows hold just the Settings object, so the fixed start of the request goes before it
        // and the last "}" closes the outer object.
        EXPECT_EQ(BuildUpdateGpuRequest(c.gpu), std::string(R"({"RequestType":"Update",)"
                                                            R"("ResourcePath":"VirtualMachine/ComputeTopology/Gpu",)"
                                                            R"("Settings":)") +
                                                    c.settings + "}");
    }
}

namespace {

// Gives each test a started machine named Arona in a host state of its own, and a temporary folder
// for image files. Tests change the machine through system_ and look at the result through
// Machine().
class RunningMachine : public ::testing::Test {
protected:
    void SetUp() override {
        platform::host::ClearInjectedFailures();
        platform::host::ClearReceivedCalls();
        // The process id and the test's name make the folder distinct, so tests running side by
        // side in separate processes do not share or delete one another's files.
        folder_ = std::filesystem::temp_directory_path() /
                  ("kivotos-requests-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        VmConfig config;
        config.GuestType = GuestKind::Linux;
        config.Name = "Arona";
        config.ProcessorCount = 2;
        config.MemorySize = 2048;
        // This one device is what lets a test update attachment 0 without adding it first;
        // attachment 1 is free and has to be added.
        config.ScsiDevices = {{ScsiDeviceKind::VirtualImage, ""}};
        system_ = ComputeSystem::Create(L"Arona",
                                        Utf8ToWide(
                                            BuildComputeSystemDocument(config, ComputeSystemHost{true, "S-1-5-21-1"})));
        system_->Start();
    }
    void TearDown() override {
        // Lets go of the machine before the folder with its attached images is removed.
        system_ = nullptr;
        std::filesystem::remove_all(folder_);
    }

    // Returns a copy taken at the time of the call, so call it again after each change. Looking up
    // a missing key with [] puts a null into that copy, which makes a comparison fail without
    // touching the host's state.
    nlohmann::json Machine() { return platform::host::FindComputeSystem("Arona")->Configuration["VirtualMachine"]; }

    std::string GrantedImage(const char* name) {
        std::string path = (folder_ / name).string();
        // An ISO 9660 volume descriptor at sector 16: the host attaches images only by their bytes.
        std::string image(17 * 2048, '\0');
        // Sector 16 starts at byte 16 * 2048 = 32768, and six bytes are exchanged for six, so the
        // size stays 34816. The literal is split because C, D, 0 and 1 are hex digits and would
        // otherwise be read as part of the \x01 escape.
        image.replace(16 * 2048, 6,
                      "\x01"
                      "CD001");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before access to it is granted.
        std::ofstream(path, std::ios::binary) << image;
        EXPECT_EQ(HcsGrantVmAccess(L"Arona", Utf8ToWide(path).c_str()), S_OK);
        return path;
    }

    // Declared first and so destroyed last: the host state outlives system_ even if TearDown has
    // not released it.
    platform::host::ScopedHostStateFolder host_;
    std::filesystem::path folder_;
    winrt::com_ptr<ComputeSystem> system_;
};

}  // namespace

TEST_F(RunningMachine, TheServiceAppliesEveryRequest) {
    UpdateMemorySize(*system_, 4096);
    EXPECT_EQ(Machine()["ComputeTopology"]["Memory"]["SizeInMB"], 4096);

    AddComPort(*system_, 1, "\\\\.\\pipe\\arona-com2");
    EXPECT_EQ(Machine()["Devices"]["ComPorts"]["1"]["NamedPipe"], "\\\\.\\pipe\\arona-com2");
    UpdateComPort(*system_, 1, "\\\\.\\pipe\\arona-serial");
    EXPECT_EQ(Machine()["Devices"]["ComPorts"]["1"]["NamedPipe"], "\\\\.\\pipe\\arona-serial");
    RemoveComPort(*system_, 1, "");
    // contains is also false when ComPorts itself is absent, so this holds whether or not the
    // empty parent object stays behind.
    EXPECT_FALSE(Machine()["Devices"]["ComPorts"].contains("1"));

    UpdateGpu(*system_, GpuSettings{GpuAssignment::List, false, {"PCI\\VEN_10DE&DEV_2204"}});
    EXPECT_EQ(Machine()["ComputeTopology"]["Gpu"]["AssignmentMode"], "List");
    UpdateGpu(*system_, GpuSettings{});
    EXPECT_EQ(Machine()["ComputeTopology"]["Gpu"]["AssignmentMode"], "Disabled");

    NetworkAdapterSettings adapter{true, "", ""};
    // Has to come before the add: it fills in EndpointId, which becomes part of the request's
    // resource path, and the MacAddress compared below.
    CreateNetworkEndpoint("Arona", adapter);
    AddNetworkAdapter(*system_, adapter);
    EXPECT_EQ(Machine()["Devices"]["NetworkAdapters"][adapter.EndpointId]["MacAddress"], adapter.MacAddress);
    RemoveNetworkAdapter(*system_, adapter);
    EXPECT_FALSE(Machine()["Devices"]["NetworkAdapters"].contains(adapter.EndpointId));
    DeleteNetworkEndpoint(adapter);

    const ScsiDeviceSettings first{ScsiDeviceKind::VirtualImage, GrantedImage("first.iso")};
    const ScsiDeviceSettings second{ScsiDeviceKind::VirtualImage, GrantedImage("second.iso")};
    AddScsiDevice(*system_, 1, first);
    // The plain auto return type copies the element out. A reference would point into the
    // temporary that Machine() returned.
    auto attachments = [&] { return Machine()["Devices"]["Scsi"]["Kivotos Scsi Controller"]["Attachments"]; };
    EXPECT_EQ(attachments()["1"]["Path"], first.Path);
    UpdateScsiDevice(*system_, 1, second);
    EXPECT_EQ(attachments()["1"]["Path"], second.Path);
    UpdateScsiDevice(*system_, 0, first);
    EXPECT_EQ(attachments()["0"]["Path"], first.Path);

    auto sent = platform::host::ReceivedCalls("HcsModifyComputeSystem");
    // Two COM port changes after the add, two GPU updates, two adapter requests and three SCSI
    // requests join the memory update and the port add: 11. Creating and deleting the endpoint
    // does not count, as those are not modify calls. An ASSERT, because the lines below index into
    // the list.
    ASSERT_EQ(sent.size(), 11u);
    EXPECT_EQ(sent[0].arguments["configuration"], BuildUpdateMemorySizeRequest(4096));
    EXPECT_EQ(sent.back().arguments["configuration"], BuildUpdateScsiDeviceRequest(0, first));
}

TEST_F(RunningMachine, ARefusedRequestThrowsTheServicesError) {
    AddComPort(*system_, 0, "\\\\.\\pipe\\one");
    try {
        AddComPort(*system_, 0, "\\\\.\\pipe\\two");
        // Reached when nothing was thrown. The try block is used in place of EXPECT_THROW so that
        // the error's code and message can be examined.
        ADD_FAILURE() << "accepted twice";
    } catch (const winrt::hresult_error& error) {
        EXPECT_EQ(error.code(), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
        EXPECT_FALSE(error.message().empty());
    }
    // A disk the machine was not granted is refused by the service, not by the builder.
    EXPECT_THROW(AddScsiDevice(*system_, 1, ScsiDeviceSettings{ScsiDeviceKind::VirtualImage, "/nowhere/x.iso"}),
                 winrt::hresult_error);
    // Neither refusal may leave a partial change: port 0 still has the pipe of the first, accepted
    // request.
    EXPECT_EQ(Machine()["Devices"]["ComPorts"]["0"]["NamedPipe"], "\\\\.\\pipe\\one");
}
