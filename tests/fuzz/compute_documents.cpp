// The host's reader of compute system documents and of modification requests to a machine.
// Input: a document, optionally followed by a NUL and a modification request; a request is
// applied to the document when that one is accepted, otherwise to a machine of the program's
// own making.
#include <string>

#include <nlohmann/json.hpp>

#include <combaseapi.h>
#include <winerror.h>

#include "FuzzInput.h"
#include "host/compute/ComputeModifications.h"
#include "host/compute/ComputeSystemDocumentCheck.h"
#include "host/compute/MachineModel.h"
#include "kernel/ServiceFailure.h"

namespace {

using platform::ServiceFailure;
using platform::host::ApplyModification;
using platform::host::CheckComputeSystemDocument;
using platform::host::ReadMachineModel;

// Every engine reads its machine from an accepted document: the reading must not fail on one.
void ReadModelOf(const nlohmann::json& document, const char* what) {
    try {
        ReadMachineModel(document);
    } catch (const std::exception& error) {
        FuzzFailure(what, error.what());
    }
}

const nlohmann::json& ProgramMachine() {
    static const nlohmann::json machine = nlohmann::json::parse(R"({
  "Owner": "Fuzz", "SchemaVersion": {"Major": 2, "Minor": 1}, "ShouldTerminateOnLastHandleClosed": true,
  "VirtualMachine": {
    "Chipset": {"Uefi": {"Console": "Default"}},
    "ComputeTopology": {"Memory": {"AllowOvercommit": true, "SizeInMB": 1024}, "Processor": {"Count": 2}},
    "Devices": {
      "ComPorts": {"0": {"NamedPipe": "\\\\.\\pipe\\fuzz-com1"}},
      "EnhancedModeVideo": {"ConnectionOptions": {"AccessSids": ["S-1-5-21-1-2-3-1001"], "NamedPipe": "\\\\.\\pipe\\Fuzz.EnhancedSession"}},
      "Keyboard": {}, "Mouse": {},
      "NetworkAdapters": {"3f2a8d4e-59b1-4c7e-9a0d-6b2e1f4c8a77": {"EndpointId": "3f2a8d4e-59b1-4c7e-9a0d-6b2e1f4c8a77", "MacAddress": "00-15-5D-00-00-01"}},
      "Scsi": {"Kivotos Scsi Controller": {"Attachments": {"0": {"Path": "/vms/fuzz.vhdx", "Type": "VirtualDisk"}, "1": {"Path": "", "Type": "Iso"}}}},
      "VideoMonitor": {"ConnectionOptions": {"AccessSids": ["S-1-5-21-1-2-3-1001"], "NamedPipe": "\\\\.\\pipe\\Fuzz.BasicSession"},
                       "HorizontalResolution": 1024, "VerticalResolution": 768}
    },
    "GuestState": {"GuestStateFilePath": "/vms/Fuzz.vmgs", "RuntimeStateFilePath": "/vms/Fuzz.vmrs"}
  }
})");
    return machine;
}

}  // namespace

// The readers make no ids; the text helpers they share with the service link to this.
HRESULT CoCreateGuid(GUID* id) noexcept {
    *id = GUID{};
    return S_OK;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = InputText(data, size);
    const auto cut = input.find('\0');
    std::string_view document = input.substr(0, cut);
    nlohmann::json machine = ProgramMachine();
    // Every refusal is a ServiceFailure; anything else escaping is a fault of the reader.
    try {
        machine = CheckComputeSystemDocument(document).Document;
        ReadModelOf(machine, "an accepted document has no machine model");
    } catch (const ServiceFailure&) {
    }
    if (cut == std::string_view::npos) return 0;
    try {
        auto applied = ApplyModification(machine, input.substr(cut + 1));
        // What a change makes of an accepted machine is a machine the service accepts.
        try {
            CheckComputeSystemDocument(applied.Configuration.dump());
            ReadModelOf(applied.Configuration, "a modified document has no machine model");
        } catch (const ServiceFailure& failure) {
            FuzzFailure("a modification made a document the service refuses", failure.what());
        }
    } catch (const ServiceFailure&) {
    }
    return 0;
}
