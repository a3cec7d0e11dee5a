/*
 * Sends modify requests to a running machine and compares the host's view of its configuration
 * before and after. The fixture starts one machine and prepares a disk, an image and a network
 * endpoint that requests may attach. The first test applies accepted requests one after another to
 * that machine and looks up each change by JSON pointer, while a subscription collects the
 * announced changes. The second sends requests that must be refused, each with its own error code,
 * and then checks that the configuration is still the same.
 */
#include <functional>

#include <winerror.h>

#include "ComputeTestSupport.h"
#include "platform/host/compute/ComputeHost.h"

using namespace computetest;

namespace {

// An endpoint that SetUp creates but the machine's document does not use, so it can be added as
// new, or named as an adapter the machine lacks.
constexpr const char* NewAdapter = "9c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f";

json Request(const std::string& path, const char* type, json settings) {
    return {{"RequestType", type}, {"ResourcePath", path}, {"Settings", std::move(settings)}};
}

// The controller is named in the path, so only the attachment's number varies; "Attachment(3)"
// ends in "/Attachments/3".
std::string Attachment(int number) {
    return "VirtualMachine/Devices/Scsi/Kivotos Scsi Controller/Attachments/" + std::to_string(number);
}

class ComputeModification : public ComputeTest {
protected:
    // Files are granted to the machine and the endpoint is created up front, since a request
    // naming an ungranted file or an unknown endpoint is refused. The document itself already
    // brings COM port 0, one adapter and the attachments 0 and 1, which the cases below build on.
    void SetUp() override {
        ASSERT_EQ(system.Create("Changing", MachineDocument("Changing")).code, S_OK);
        ASSERT_EQ(system.Start().code, S_OK);
        Grant("Changing", WriteFile("second.vhdx", RawDisk("disk 2")));
        Grant("Changing", WriteFile("installer.iso", IsoImage()));
        CreateEndpoint(NewAdapter);
    }
    // Looked up by id on each call, so it shows the state after the latest request and not a copy
    // kept by the test.
    json Configuration() { return platform::host::FindComputeSystem("Changing")->Configuration["VirtualMachine"]; }

    TestSystem system;
};

TEST_F(ComputeModification, EachRequestChangesTheRunningMachine) {
    using Pointer = json::json_pointer;
    // The cases share one machine and their order matters: COM port 0 is updated before it is
    // removed, and the GPU list is set before it is switched off.
    struct Case {
        const char* name;
        json request;
        std::string pointer;  // where the change shows, under VirtualMachine
        json expected;        // null: the member is gone
    } cases[] = {
        {"memory", Request("VirtualMachine/ComputeTopology/Memory/SizeInMB", "Update", 8192),
         "/ComputeTopology/Memory/SizeInMB", 8192},
        {"add COM port", Request("VirtualMachine/Devices/ComPorts/1", "Add", {{"NamedPipe", "\\\\.\\pipe\\two"}}),
         "/Devices/ComPorts/1/NamedPipe", "\\\\.\\pipe\\two"},
        {"update COM port", Request("VirtualMachine/Devices/ComPorts/0", "Update", {{"NamedPipe", "\\\\.\\pipe\\one"}}),
         "/Devices/ComPorts/0/NamedPipe", "\\\\.\\pipe\\one"},
        {"remove COM port", Request("VirtualMachine/Devices/ComPorts/0", "Remove", {{"NamedPipe", ""}}),
         "/Devices/ComPorts/0", nullptr},
        {"add adapter",
         Request(std::string("VirtualMachine/Devices/NetworkAdapters/") + NewAdapter, "Add",
                 {{"EndpointId", NewAdapter}, {"MacAddress", "00-15-5D-00-00-02"}}),
         std::string("/Devices/NetworkAdapters/") + NewAdapter + "/MacAddress", "00-15-5D-00-00-02"},
        {"remove adapter",
         Request(std::string("VirtualMachine/Devices/NetworkAdapters/") + AdapterId, "Remove",
                 {{"ConnectionState", "Disabled"}, {"EndpointId", AdapterId}, {"MacAddress", "00-15-5D-00-00-01"}}),
         std::string("/Devices/NetworkAdapters/") + AdapterId, nullptr},
        {"add disk", Request(Attachment(3), "Add", {{"Type", "VirtualDisk"}, {"Path", PathOf("second.vhdx")}}),
         "/Devices/Scsi/Kivotos Scsi Controller/Attachments/3/Path", PathOf("second.vhdx")},
        {"insert image", Request(Attachment(1), "Update", {{"Type", "Iso"}, {"Path", PathOf("installer.iso")}}),
         "/Devices/Scsi/Kivotos Scsi Controller/Attachments/1/Path", PathOf("installer.iso")},
        {"GPU list",
         Request("VirtualMachine/ComputeTopology/Gpu", "Update",
                 {{"AllowVendorExtension", true},
                  {"AssignmentMode", "List"},
                  {"AssignmentRequest", {{"GPU-A", 65535}, {"GPU-B", 65535}}}}),
         "/ComputeTopology/Gpu/AssignmentRequest/GPU-B", 65535},
        {"GPU off",
         Request("VirtualMachine/ComputeTopology/Gpu", "Update",
                 {{"AllowVendorExtension", true}, {"AssignmentMode", "Disabled"}}),
         "/ComputeTopology/Gpu/AssignmentMode", "Disabled"},
    };
    Collected<std::string> changes;
    auto subscription = platform::host::SubscribeComputeHostEvents([&](const platform::host::ComputeHostEvent& event) {
        // Changes of state and other events are left out, so the number of entries can be compared
        // with the number of requests.
        if (event.What == platform::host::ComputeHostEvent::Kind::ConfigurationChanged) changes.Add(event.Description);
    });
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto result = system.Modify(testCase.request);
        // Stops at the first refusal, because later cases rely on the changes made by earlier
        // ones.
        ASSERT_EQ(result.code, S_OK) << result.document;
        auto configuration = Configuration();
        Pointer pointer(testCase.pointer);
        // A removal must take the member away, not leave it behind as null. Otherwise a missing
        // path yields null from value(), which fails the comparison instead of throwing.
        if (testCase.expected.is_null())
            EXPECT_FALSE(configuration.contains(pointer));
        else
            EXPECT_EQ(configuration.value(pointer, json()), testCase.expected);
    }
    // Each accepted request is announced exactly once, and by the time Modify has returned.
    EXPECT_EQ(changes.Values().size(), std::size(cases));
    // The description is the request type and the resource path, with a space between them.
    EXPECT_EQ(changes.Values().front(), "Update VirtualMachine/ComputeTopology/Memory/SizeInMB");
    EXPECT_EQ(system.State(), "Running");
}

// The codes tell the kinds of refusal apart. For COM ports, adding port 0 gives "already exists",
// updating the absent port 1 gives "not found", and port 2 is an invalid argument, as a machine
// has only ports 0 and 1. A setting of the wrong type, such as memory given as text, counts as
// invalid JSON, while a memory size of 0 is well formed but an invalid argument.
TEST_F(ComputeModification, RequestsThatDoNotFitAreRejectedAndChangeNothing) {
    const std::string ports = "VirtualMachine/Devices/ComPorts/";
    const std::string adapters = "VirtualMachine/Devices/NetworkAdapters/";
    // The host reports these Win32 errors wrapped as HRESULTs, so the expected values are wrapped
    // the same way.
    const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND), exists = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    struct Case {
        const char* name;
        // Text and not json as in the test above, because some cases are empty or cannot be
        // parsed.
        std::string request;
        HRESULT code;
    } cases[] = {
        {"empty", "", HCS_E_INVALID_JSON},
        {"not JSON", "{\"ResourcePath\":", HCS_E_INVALID_JSON},
        {"no resource", json{{"RequestType", "Update"}, {"Settings", 1}}.dump(), HCS_E_INVALID_JSON},
        {"unknown member", json{{"ResourcePath", ports + "0"}, {"RequestType", "Remove"}, {"GuestRequest", 1}}.dump(),
         HCS_E_INVALID_JSON},
        {"unknown request type", Request(ports + "0", "Replace", {{"NamedPipe", "x"}}).dump(), E_INVALIDARG},
        {"unknown resource", Request("VirtualMachine/Devices/Floppy/0", "Add", json::object()).dump(), E_INVALIDARG},
        {"add memory", Request("VirtualMachine/ComputeTopology/Memory/SizeInMB", "Add", 1024).dump(), E_INVALIDARG},
        {"memory as text", Request("VirtualMachine/ComputeTopology/Memory/SizeInMB", "Update", "1024").dump(),
         HCS_E_INVALID_JSON},
        {"no memory", Request("VirtualMachine/ComputeTopology/Memory/SizeInMB", "Update", 0).dump(), E_INVALIDARG},
        {"COM port taken", Request(ports + "0", "Add", {{"NamedPipe", "\\\\.\\pipe\\x"}}).dump(), exists},
        {"COM port absent", Request(ports + "1", "Update", {{"NamedPipe", "\\\\.\\pipe\\x"}}).dump(), notFound},
        {"COM port without pipe", Request(ports + "1", "Add", {{"NamedPipe", ""}}).dump(), E_INVALIDARG},
        {"third COM port", Request(ports + "2", "Add", {{"NamedPipe", "\\\\.\\pipe\\x"}}).dump(), E_INVALIDARG},
        {"unknown adapter",
         Request(adapters + NewAdapter, "Remove", {{"EndpointId", NewAdapter}, {"MacAddress", ""}}).dump(), notFound},
        {"adapter without its endpoint",
         Request(adapters + "1b2c3d4e-5f60-4718-92a3-b4c5d6e7f809", "Add",
                 {{"EndpointId", "1b2c3d4e-5f60-4718-92a3-b4c5d6e7f809"}, {"MacAddress", ""}})
             .dump(),
         HCN_E_ENDPOINT_NOT_FOUND},
        {"adapter twice", Request(adapters + AdapterId, "Add", {{"EndpointId", AdapterId}, {"MacAddress", ""}}).dump(),
         exists},
        {"adapter named otherwise",
         Request(adapters + NewAdapter, "Add", {{"EndpointId", AdapterId}, {"MacAddress", ""}}).dump(), E_INVALIDARG},
        {"attachment taken",
         Request(Attachment(0), "Add", {{"Type", "VirtualDisk"}, {"Path", PathOf("second.vhdx")}}).dump(), exists},
        {"attachment changes type",
         Request(Attachment(0), "Update", {{"Type", "Iso"}, {"Path", PathOf("installer.iso")}}).dump(), E_INVALIDARG},
        {"other controller",
         Request("VirtualMachine/Devices/Scsi/Second/Attachments/0", "Add", {{"Type", "Iso"}, {"Path", ""}}).dump(),
         notFound},
        {"disk not granted",
         Request(Attachment(4), "Add", {{"Type", "VirtualDisk"}, {"Path", WriteFile("third.vhdx", RawDisk("d"))}})
             .dump(),
         E_ACCESSDENIED},
        {"missing disk", Request(Attachment(4), "Add", {{"Type", "VirtualDisk"}, {"Path", PathOf("none.vhdx")}}).dump(),
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"GPU list without devices",
         Request("VirtualMachine/ComputeTopology/Gpu", "Update", {{"AssignmentMode", "List"}}).dump(), E_INVALIDARG},
        {"unknown GPU mode",
         Request("VirtualMachine/ComputeTopology/Gpu", "Update", {{"AssignmentMode", "All"}}).dump(), E_INVALIDARG},
        {"GPU removed", Request("VirtualMachine/ComputeTopology/Gpu", "Remove", json::object()).dump(), E_INVALIDARG},
    };
    // Taken once before all the cases: none of them may change anything, so one comparison at the
    // end covers them all.
    auto before = Configuration();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto result = system.Modify(testCase.request);
        EXPECT_EQ(result.code, testCase.code) << result.document;
        // Ends the test here, as an empty document could not be parsed on the next line.
        ASSERT_FALSE(result.document.empty());
        // The document carries the same code as the result, written as a signed 32-bit number,
        // which for a failure is negative.
        EXPECT_EQ(result.Parsed()["Error"].get<std::int32_t>(), testCase.code);
    }
    EXPECT_EQ(Configuration(), before);
}

}  // namespace
