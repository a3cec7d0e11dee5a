/*
 * Checks which machine documents the compute host accepts, and with which code and message it
 * refuses the others. The document tests start from a valid document, alter one aspect of it and
 * create a system from the result, so a refusal can be traced to that change. The file tests go on
 * to what the document points at: files must exist, be granted to the machine's id and have the
 * right content. The last two tests call the grant and state file functions directly and look at
 * what they leave on disk.
 */
#include <unistd.h>

#include <functional>

#include <winerror.h>

#include "ComputeTestSupport.h"
#include "platform/host/compute/ComputeHost.h"

using namespace computetest;

namespace {

class ComputeDocument : public ComputeTest {};

TEST_F(ComputeDocument, DocumentsOfTheProgramsFormsAreAccepted) {
    struct Variant {
        const char* name;
        std::function<void(json&)> change;
    } variants[] = {
        {"everything", [](json&) {}},
        {"no optional devices",
         [](json& d) {
             // Optional parts may be given as null or left out altogether; both forms are used
             // here and both must be accepted.
             auto& devices = d["VirtualMachine"]["Devices"];
             devices["ComPorts"] = nullptr;
             devices["NetworkAdapters"] = nullptr;
             devices.erase("Scsi");
             devices.erase("VirtualSmb");
             devices.erase("Plan9");
             d["VirtualMachine"].erase("SecuritySettings");
             // Assigning the whole object drops whatever else was under Uefi, the secure boot
             // template included, so none of it is required.
             d["VirtualMachine"]["Chipset"]["Uefi"] = {{"Console", "Disabled"}};
         }},
        {"older host",
         [](json& d) {
             // In this form the serial number stands directly under Chipset, with no
             // SystemInformation object.
             d["VirtualMachine"]["Chipset"].erase("SystemInformation");
             d["VirtualMachine"]["Devices"]["VideoMonitor"].erase("ResolutionType");
             d["VirtualMachine"]["Chipset"]["BaseBoardSerialNumber"] = "BB-1";
         }},
        {"SMBIOS strings",
         [](json& d) {
             d["VirtualMachine"]["Chipset"]["SystemInformation"] = {{"Manufacturer", "Orrery"}};
         }},
    };
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.name);
        auto document = MachineDocument("Accepted");
        variant.change(document);
        // Scoped to one round, because the rounds all create a system under the same id.
        TestSystem system;
        auto result = system.Create("Accepted", document);
        EXPECT_EQ(result.code, S_OK) << result.document;
        auto info = platform::host::FindComputeSystem("accepted");
        ASSERT_TRUE(info) << "ids are found without regard to letter case";
        // The comparison is exact: a member given as null must still be there as null, and one
        // left out must not have been filled in with a default.
        EXPECT_EQ(info->Configuration, document);
        // The size holds for all the variants, including the one whose monitor has no
        // ResolutionType.
        EXPECT_EQ(info->GuestScreen, (platform::host::GuestScreenSize{1024, 768}));
    }
}

TEST_F(ComputeDocument, BrokenDocumentsAreRejectedNamingTheMember) {
    struct Broken {
        const char* name;
        std::function<void(json&)> change;
        // Unknown or missing members and values of the wrong type give HCS_E_INVALID_JSON, as does
        // an unsupported schema version. A value of the right type that cannot be used gives
        // E_INVALIDARG: a memory size of 0 is still an unsigned integer, while a processor count
        // of -2 is not. An endpoint that does not exist has a code of its own.
        HRESULT code;
        const char* mentions;
    } cases[] = {
        {"unknown top-level member", [](json& d) { d["Container"] = json::object(); }, HCS_E_INVALID_JSON,
         "'Container'"},
        {"no schema version", [](json& d) { d.erase("SchemaVersion"); }, HCS_E_INVALID_JSON, "'SchemaVersion'"},
        {"unsupported schema",
         [](json& d) {
             // The message joins the two numbers, so the text looked for is 1.0.
             d["SchemaVersion"] = {{"Major", 1}, {"Minor", 0}};
         },
         HCS_E_INVALID_JSON, "1.0"},
        {"flag of the wrong type", [](json& d) { d["ShouldTerminateOnLastHandleClosed"] = "yes"; }, HCS_E_INVALID_JSON,
         "'ShouldTerminateOnLastHandleClosed' must be a boolean"},
        {"no virtual machine", [](json& d) { d.erase("VirtualMachine"); }, HCS_E_INVALID_JSON, "'VirtualMachine'"},
        {"memory as text", [](json& d) { d["VirtualMachine"]["ComputeTopology"]["Memory"]["SizeInMB"] = "4096"; },
         HCS_E_INVALID_JSON, "'VirtualMachine.ComputeTopology.Memory.SizeInMB' must be an unsigned integer"},
        {"no memory", [](json& d) { d["VirtualMachine"]["ComputeTopology"]["Memory"]["SizeInMB"] = 0; }, E_INVALIDARG,
         "SizeInMB"},
        {"negative processors", [](json& d) { d["VirtualMachine"]["ComputeTopology"]["Processor"]["Count"] = -2; },
         HCS_E_INVALID_JSON, "Processor.Count"},
        {"unknown device", [](json& d) { d["VirtualMachine"]["Devices"]["Floppy"] = json::object(); },
         HCS_E_INVALID_JSON, "'VirtualMachine.Devices.Floppy'"},
        {"keyboard with members", [](json& d) { d["VirtualMachine"]["Devices"]["Keyboard"]["Layout"] = 1; },
         HCS_E_INVALID_JSON, "Keyboard.Layout"},
        {"unknown console", [](json& d) { d["VirtualMachine"]["Chipset"]["Uefi"]["Console"] = "Serial"; }, E_INVALIDARG,
         "Uefi.Console"},
        {"secure boot without template",
         [](json& d) { d["VirtualMachine"]["Chipset"]["Uefi"].erase("SecureBootTemplateId"); }, E_INVALIDARG,
         "ApplySecureBootTemplate"},
        {"system information as array",
         [](json& d) { d["VirtualMachine"]["Chipset"]["SystemInformation"] = json::array(); }, HCS_E_INVALID_JSON,
         "an object or null"},
        {"third COM port",
         [](json& d) {
             // Ports are keyed by number from 0, which makes key 2 the third.
             d["VirtualMachine"]["Devices"]["ComPorts"]["2"] = {{"NamedPipe", "\\\\.\\pipe\\x"}};
         },
         E_INVALIDARG, "ComPorts.2"},
        {"pipe as number", [](json& d) { d["VirtualMachine"]["Devices"]["ComPorts"]["0"]["NamedPipe"] = 1; },
         HCS_E_INVALID_JSON, "ComPorts.0.NamedPipe"},
        {"adapter under another name",
         [](json& d) {
             // The key and the EndpointId inside it must be the same id; here the key is another
             // id than AdapterId.
             d["VirtualMachine"]["Devices"]["NetworkAdapters"] = {
                 {"0a6f7c62-68b4-4d43-9d89-6d7d8e3e8f01", {{"EndpointId", AdapterId}, {"MacAddress", ""}}}};
         },
         E_INVALIDARG, "EndpointId"},
        {"adapter without endpoint",
         [](json& d) {
             // Key and EndpointId agree here, both being empty, so it is the emptiness that must
             // be refused.
             d["VirtualMachine"]["Devices"]["NetworkAdapters"] = {{"", {{"EndpointId", ""}, {"MacAddress", ""}}}};
         },
         E_INVALIDARG, "EndpointId"},
        {"adapter without its endpoint",
         [](json& d) {
             // The same id is used as key and as EndpointId, so the document is consistent in
             // itself and the refusal comes from looking the endpoint up. The message has to name
             // the id that was not found.
             const char* gone = "0a6f7c62-68b4-4d43-9d89-6d7d8e3e8f01";
             d["VirtualMachine"]["Devices"]["NetworkAdapters"] = {{gone, {{"EndpointId", gone}, {"MacAddress", ""}}}};
         },
         HCN_E_ENDPOINT_NOT_FOUND, "0a6f7c62-68b4-4d43-9d89-6d7d8e3e8f01"},
        {"bad MAC address",
         [](json& d) { d["VirtualMachine"]["Devices"]["NetworkAdapters"][AdapterId]["MacAddress"] = "00-15-5D"; },
         E_INVALIDARG, "MacAddress"},
        {"multicast MAC address",
         [](json& d) {
             // The lowest bit of the first byte marks a group address, and 01 has it set. The
             // expected message is about the kind of address, so the colons must have been
             // accepted as separators.
             d["VirtualMachine"]["Devices"]["NetworkAdapters"][AdapterId]["MacAddress"] = "01:00:5e:00:00:01";
         },
         E_INVALIDARG, "a group (multicast or broadcast) or zero address"},
        {"zero MAC address",
         [](json& d) {
             // The group bit is clear in this one, so zero needs a check of its own, though it
             // shares the message.
             d["VirtualMachine"]["Devices"]["NetworkAdapters"][AdapterId]["MacAddress"] = "00-00-00-00-00-00";
         },
         E_INVALIDARG, "a group (multicast or broadcast) or zero address"},
        {"unknown attachment type",
         [](json& d) { d["VirtualMachine"]["Devices"]["Scsi"][ControllerName]["Attachments"]["0"]["Type"] = ""; },
         E_INVALIDARG, "Attachments.0.Type"},
        {"attachment number out of range",
         [](json& d) {
             d["VirtualMachine"]["Devices"]["Scsi"][ControllerName]["Attachments"]["64"] = {{"Type", "Iso"},
                                                                                            {"Path", ""}};
         },
         E_INVALIDARG, "Attachments.64"},
        {"relative guest state path",
         [](json& d) { d["VirtualMachine"]["GuestState"]["GuestStateFilePath"] = "Machine.vmgs"; }, E_INVALIDARG,
         "GuestState.GuestStateFilePath' must be an absolute path"},
        {"unknown isolation",
         [](json& d) { d["VirtualMachine"]["SecuritySettings"]["Isolation"]["IsolationType"] = "Full"; }, E_INVALIDARG,
         "IsolationType"},
        {"share without path", [](json& d) { d["VirtualMachine"]["Devices"]["Plan9"]["Shares"][0].erase("Path"); },
         HCS_E_INVALID_JSON, "Plan9.Shares[0].Path"},
    };
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken.name);
        // Built anew for each case, since the change alters the document in place and would
        // otherwise carry over into the next one.
        auto document = MachineDocument("Broken");
        broken.change(document);
        TestSystem system;
        auto result = system.Create("Broken", document);
        EXPECT_EQ(result.code, broken.code);
        // Stops here when there is no result document, because the following lines parse it.
        ASSERT_FALSE(result.document.empty());
        // An HRESULT is a signed 32-bit number and failures are negative: E_INVALIDARG,
        // 0x80070057, is -2147024809. The member is therefore read as a signed number before the
        // two are compared.
        EXPECT_EQ(result.Parsed()["Error"].get<std::int32_t>(), broken.code);
        EXPECT_NE(result.Message().find(broken.mentions), std::string::npos) << result.Message();
        // A refused creation must leave nothing registered under its id.
        EXPECT_FALSE(platform::host::FindComputeSystem("Broken"));
    }
    // Empty text, text cut short, and well-formed JSON whose top level is not an object all get
    // the same code.
    for (const char* text : {"", "{", "[1, 2]", "\"VirtualMachine\""}) {
        TestSystem system;
        EXPECT_EQ(system.Create("Broken", text).code, HCS_E_INVALID_JSON) << text;
    }
    TestSystem system;
    // The document {} has no SchemaVersion and would by itself give HCS_E_INVALID_JSON, so
    // E_INVALIDARG shows that the empty id is refused first.
    EXPECT_EQ(HcsCreateComputeSystem(L"", L"{}", system.operation, nullptr, &system.system), E_INVALIDARG);
    EXPECT_EQ(HcsCreateComputeSystem(L"Id", nullptr, system.operation, nullptr, &system.system), E_INVALIDARG);
}

TEST_F(ComputeDocument, EveryFileTheMachineOpensMustExistBeGrantedAndBeOfItsKind) {
    auto valid = MachineDocument("Files");
    auto& devices = valid["VirtualMachine"]["Devices"];
    // The content is that of a proper disk, so the missing grant is the one thing wrong with it.
    std::string ungranted = WriteFile("ungranted.vhdx", RawDisk());
    // Granted to this machine below, so that the refusal must come from its content, 64 bytes
    // without the expected header, and not from access.
    std::string foreignState = WriteFile("foreign.vmgs", std::string(64, 'x'));
    Grant("Files", foreignState);
    std::string otherMachines = WriteFile("other.iso", IsoImage());
    // A grant for one id must not open the file to another: the system created below is Files, not
    // Other.
    Grant("Other", otherMachines);
    std::string guestState = valid["VirtualMachine"]["GuestState"]["GuestStateFilePath"];
    std::string runtimeState = valid["VirtualMachine"]["GuestState"]["RuntimeStateFilePath"];
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        HRESULT code;
    } cases[] = {
        {"missing disk",
         [&](json& d) {
             // This path has no grant either, yet the expected code says the file is missing, so
             // absence is reported ahead of access.
             d["VirtualMachine"]["Devices"]["Scsi"][ControllerName]["Attachments"]["0"]["Path"] = PathOf("gone.vhdx");
         },
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"disk not granted",
         [&](json& d) {
             d["VirtualMachine"]["Devices"]["Scsi"][ControllerName]["Attachments"]["0"]["Path"] = ungranted;
         },
         E_ACCESSDENIED},
        {"image granted to another machine",
         [&](json& d) {
             d["VirtualMachine"]["Devices"]["Scsi"][ControllerName]["Attachments"]["1"]["Path"] = otherMachines;
         },
         E_ACCESSDENIED},
        {"a folder as disk",
         [&](json& d) {
             // The path exists, so this is not a missing file; it is refused for being a folder.
             d["VirtualMachine"]["Devices"]["Scsi"][ControllerName]["Attachments"]["0"]["Path"] = folder.string();
         },
         E_INVALIDARG},
        {"guest state of another format",
         [&](json& d) { d["VirtualMachine"]["GuestState"]["GuestStateFilePath"] = foreignState; },
         HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"state files swapped",
         [&](json& d) {
             // Both files exist and belong to the valid document, so their headers are what tells
             // them apart.
             d["VirtualMachine"]["GuestState"] = {{"GuestStateFilePath", runtimeState},
                                                  {"RuntimeStateFilePath", guestState}};
         },
         HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"missing guest state",
         [&](json& d) { d["VirtualMachine"]["GuestState"]["GuestStateFilePath"] = PathOf("none.vmgs"); },
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    (void)devices;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A copy, so that the files behind the valid document are made once and a case's change
        // does not reach the next case.
        auto document = valid;
        testCase.change(document);
        TestSystem system;
        auto result = system.Create("Files", document);
        EXPECT_EQ(result.code, testCase.code) << result.document;
    }
}

TEST_F(ComputeDocument, GrantsAreKeptPerMachineAndFileAcrossTheHost) {
    std::string disk = WriteFile("shared.vhdx", RawDisk());
    // The failed grant must leave no trace: the list read back for this id further down holds the
    // one existing disk.
    EXPECT_EQ(HcsGrantVmAccess(L"Alpha", Wide(PathOf("missing.vhdx")).c_str()),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(HcsGrantVmAccess(nullptr, Wide(disk).c_str()), E_INVALIDARG);

    // A relative path is granted as the file it names from the current folder.
    auto previous = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back right after the call. The
    // check in between is an EXPECT, which lets the test go on to that step even when it fails.
    std::filesystem::current_path(folder);
    EXPECT_EQ(HcsGrantVmAccess(L"Alpha", L"shared.vhdx"), S_OK);
    std::filesystem::current_path(previous);

    // A link is granted as its target, so re-pointing the link later gives nothing away.
    std::filesystem::create_symlink(disk, folder / "link.vhdx");
    Grant("Beta", PathOf("link.vhdx"));

    // The grants are kept as one object with the machine ids in lower case as keys, Alpha becoming
    // alpha, and a list of full paths under each. An id that was never granted anything has no key
    // at all.
    auto grants = json::parse(std::ifstream(host.path() / "compute-access-grants.json"));
    EXPECT_EQ(grants["alpha"], json::array({disk}));
    EXPECT_EQ(grants["beta"], json::array({disk}));
    EXPECT_FALSE(grants.contains("gamma"));
}

TEST_F(ComputeDocument, StateFilesAreCreatedOnceWithTheirOwnHeader) {
    auto guestState = PathOf("New.vmgs"), runtimeState = PathOf("New.vmrs");
    ASSERT_EQ(HcsCreateEmptyGuestStateFile(Wide(guestState).c_str()), S_OK);
    ASSERT_EQ(HcsCreateEmptyRuntimeStateFile(Wide(runtimeState).c_str()), S_OK);
    // A missing or shorter file leaves zero bytes in the buffer, so it cannot match a full header.
    auto head = [](const std::string& path) {
        std::string bytes(8, '\0');
        std::ifstream(path, std::ios::binary).read(bytes.data(), 8);
        return bytes;
    };
    // Seven letters and the byte 1A make up the eight; the two kinds of file differ in the sixth
    // letter, G or R.
    EXPECT_EQ(head(guestState), std::string("KVTVMGS\x1A", 8));
    EXPECT_EQ(head(runtimeState), std::string("KVTVMRS\x1A", 8));
    EXPECT_EQ(std::filesystem::file_size(guestState), 32u);

    // An existing guest state holds the machine's keys: it is never overwritten.
    std::ofstream(guestState, std::ios::binary | std::ios::app) << "tpm";
    // The temporary stream above is closed at the end of its own statement, so the three added
    // bytes are in the file before this call.
    EXPECT_EQ(HcsCreateEmptyGuestStateFile(Wide(guestState).c_str()), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    // 32 bytes and the 3 added ones: the refused call neither emptied the file nor wrote its
    // header again.
    EXPECT_EQ(std::filesystem::file_size(guestState), 35u);

    // A missing parent folder is reported as a path error, and the folders are not created on the
    // way.
    EXPECT_EQ(HcsCreateEmptyRuntimeStateFile(Wide(PathOf("no/such/folder/x.vmrs")).c_str()),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(HcsCreateEmptyGuestStateFile(nullptr), E_INVALIDARG);
}

}  // namespace
