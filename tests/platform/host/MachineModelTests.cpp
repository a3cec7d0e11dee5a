// The machine model every engine builds from, read from the program's own form of document, and
// what a modification tells an engine it changed.
#include <winerror.h>

#include "ComputeTestSupport.h"
#include "host/compute/ComputeModifications.h"
#include "host/compute/MachineModel.h"

using namespace computetest;
using platform::host::MachineChange;
using platform::host::MachineDiskKind;

namespace {

// Checks the two ways an engine learns about a machine: the model read from a whole document, and
// the change record that comes back from a modification request. Both tests start from the
// document the shared fixture builds. The first passes it through the document check before
// reading the model; the second hands it straight to ApplyModification with one request after
// another and looks only at the reported change.
class MachineModel : public ComputeTest {};

TEST_F(MachineModel, ReadsWhatTheProgramsDocumentSays) {
    auto document = platform::host::CheckComputeSystemDocument(MachineDocument("Model").dump()).Document;
    auto model = platform::host::ReadMachineModel(document);
    EXPECT_EQ(model.MemoryMB, 4096u);
    EXPECT_EQ(model.ProcessorCount, 2u);
    EXPECT_TRUE(model.NestedVirtualization);
    EXPECT_TRUE(model.SecureBoot);
    EXPECT_EQ(model.SecureBootTemplateId, "1734c6e8-3154-4dda-ba5f-a874cc483422");
    EXPECT_TRUE(model.Tpm);
    EXPECT_EQ(model.Smbios.Manufacturer, "") << "a null SystemInformation sets nothing";
    // Asserted, not expected, because the next lines dereference both optionals.
    ASSERT_TRUE(model.Display.Basic && model.Display.Basic->NamedPipe);
    EXPECT_EQ(*model.Display.Basic->NamedPipe, "\\\\.\\pipe\\Model.BasicSession");
    EXPECT_EQ(model.Display.Basic->AccessSids, json::array({"S-1-5-21-1-2-3-1001"}));
    ASSERT_TRUE(model.Display.Enhanced);
    EXPECT_EQ(model.Display.Width, 1024u);
    // Ports are keyed by number, while the document path names them by text, as in ComPorts/0.
    EXPECT_EQ(model.ComPorts, (std::map<int, std::string>{{0, "\\\\.\\pipe\\Model-com1"}}));
    EXPECT_EQ(model.ConnectedAdapters(), (std::map<std::string, std::string>{{AdapterId, "00-15-5D-00-00-01"}}));
    // The size must hold before entries 1 and 2 are indexed below.
    ASSERT_EQ(model.Disks.size(), 3u);
    EXPECT_EQ(model.Disks[1].Kind, MachineDiskKind::Iso);
    // An Iso drive without a medium stays in the list with an empty path instead of being dropped.
    EXPECT_EQ(model.Disks[1].Path, "");
    EXPECT_EQ(model.Disks[2].Kind, MachineDiskKind::PassThru);
    // Vectors compare in order, so VirtualSmb has to precede Plan9.
    EXPECT_EQ(model.DriverStoreShares, (std::vector<std::string>{"VirtualSmb", "Plan9"}));
    EXPECT_EQ(model.GuestStateFile, PathOf("Model.vmgs"));
    EXPECT_FALSE(model.RestoreFrom);
}

// An engine changes only what the change names: the key must be the one the model knows the
// resource by, whatever the request's letter case.
TEST_F(MachineModel, AModificationNamesTheResourceItChanges) {
    auto document = MachineDocument("Changing");
    std::string upper = AdapterId;
    // The cast to unsigned char matters: toupper is undefined for negative values other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An empty key or controller means the change must report none. Memory has neither, a port or
    // adapter has a key, and a SCSI attachment needs both, since its number is given under a named
    // controller.
    struct Case {
        json request;
        MachineChange::Resource what;
        std::string key, controller;
    } cases[] = {
        {{{"ResourcePath", "VirtualMachine/ComputeTopology/Memory/SizeInMB"},
          {"RequestType", "Update"},
          {"Settings", 8192}},
         MachineChange::Resource::Memory,
         "",
         ""},
        {{{"ResourcePath", "VirtualMachine/Devices/ComPorts/0"}, {"RequestType", "Remove"}},
         MachineChange::Resource::ComPort,
         "0",
         ""},
        {{{"ResourcePath", "VirtualMachine/Devices/NetworkAdapters/" + upper},
          {"RequestType", "Update"},
          {"Settings", {{"EndpointId", upper}, {"MacAddress", "00-15-5D-00-00-09"}}}},
         MachineChange::Resource::NetworkAdapter,
         AdapterId,
         ""},
        {{{"ResourcePath", std::string("VirtualMachine/Devices/Scsi/") + ControllerName + "/Attachments/1"},
          {"RequestType", "Update"},
          {"Settings", {{"Type", "Iso"}, {"Path", ""}}}},
         MachineChange::Resource::ScsiAttachment,
         "1",
         ControllerName},
    };
    for (const auto& c : cases) {
        // The expectations do not stop the loop, so the trace shows which request a failure
        // belongs to.
        SCOPED_TRACE(c.request.dump());
        auto applied = platform::host::ApplyModification(document, c.request.dump());
        EXPECT_EQ(applied.Change.What, c.what);
        EXPECT_EQ(applied.Change.Type, c.request["RequestType"]);
        // The adapter request spells its id in capitals, in the path and in EndpointId, yet the
        // key must equal AdapterId as the document has it; echoing the request's spelling would
        // fail wherever the two differ.
        EXPECT_EQ(applied.Change.Key, c.key);
        EXPECT_EQ(applied.Change.Controller, c.controller);
    }
}

}  // namespace
