/*
 * Builds the JSON requests that change a running compute system and sends them. The Build
 * functions pick a resource path, a request type and a settings value, and Request joins the three
 * into text. The sending functions pass that text through Send, which widens it for
 * ComputeSystem::Modify. Nothing is kept between calls, so indices and endpoint ids must come from
 * the caller and name the same device each time.
 */
#include "hcs/ModificationRequests.h"

#include <nlohmann/json.hpp>

#include "hcs/ComputeSystemDocument.h"
#include "support/Text.h"

namespace {

// The number selects the port, so index 1 gives "VirtualMachine/Devices/ComPorts/1".
constexpr const char* ComPortPath = "VirtualMachine/Devices/ComPorts/%d";
constexpr const char* NetworkAdapterPath = "VirtualMachine/Devices/NetworkAdapters/%s";
// The controller is addressed by its name, spaces included, so this text has to match the name the
// controller has in the machine.
constexpr const char* ScsiAttachmentPath = "VirtualMachine/Devices/Scsi/Kivotos Scsi Controller/Attachments/%d";
// Every device of the list, with all of its functions.
constexpr unsigned GpuAllFunctions = 0xffff;

// The settings may be any JSON value, a bare number as well as an object. Text that is not valid
// UTF-8 makes dump throw, so such a request is never sent.
std::string Request(const std::string& resourcePath, const char* requestType, nlohmann::json settings) {
    nlohmann::json request;
    request["ResourcePath"] = resourcePath;
    request["RequestType"] = requestType;
    request["Settings"] = std::move(settings);
    return request.dump();
}

void Send(ComputeSystem& system, const std::string& request) { system.Modify(Utf8ToWide(request)); }

const char* GpuModeText(const GpuSettings& gpu) {
    switch (gpu.AssignmentMode) {
    case GpuAssignment::Default: return "Default";
    case GpuAssignment::Mirror: return "Mirror";
    // A list without devices would select nothing, so it is sent as "Disabled".
    // BuildUpdateGpuRequest can therefore count on at least one device in "List" mode.
    case GpuAssignment::List: return gpu.SelectedDevices.empty() ? "Disabled" : "List";
    default: return "Disabled";
    }
}

}  // namespace

std::string BuildUpdateMemorySizeRequest(std::uint64_t sizeInMB) {
    // The path leads to the single value, so for 2048 the settings are the plain number 2048 and
    // not an object.
    return Request("VirtualMachine/ComputeTopology/Memory/SizeInMB", "Update", sizeInMB);
}

std::string BuildAddComPortRequest(std::int32_t index, const std::string& pipe) {
    return Request(FormatNarrow(ComPortPath, index), "Add", ComPortDocument(pipe));
}

// The pipe is needed here too, since a removal carries the same port document as the addition.
std::string BuildRemoveComPortRequest(std::int32_t index, const std::string& pipe) {
    return Request(FormatNarrow(ComPortPath, index), "Remove", ComPortDocument(pipe));
}

std::string BuildUpdateComPortRequest(std::int32_t index, const std::string& pipe) {
    return Request(FormatNarrow(ComPortPath, index), "Update", ComPortDocument(pipe));
}

std::string BuildAddNetworkAdapterRequest(const NetworkAdapterSettings& adapter) {
    // Adapters are keyed by endpoint id instead of by index, so EndpointId must be filled in
    // first, as CreateNetworkEndpoint does.
    return Request(FormatNarrow(NetworkAdapterPath, adapter.EndpointId.c_str()), "Add",
                   NetworkAdapterDocument(adapter));
}

std::string BuildRemoveNetworkAdapterRequest(const NetworkAdapterSettings& adapter) {
    return Request(FormatNarrow(NetworkAdapterPath, adapter.EndpointId.c_str()), "Remove",
                   NetworkAdapterDocument(adapter));
}

std::string BuildAddScsiDeviceRequest(std::int32_t index, const ScsiDeviceSettings& entry) {
    return Request(FormatNarrow(ScsiAttachmentPath, index), "Add", ScsiAttachmentDocument(entry));
}

std::string BuildUpdateScsiDeviceRequest(std::int32_t index, const ScsiDeviceSettings& entry) {
    // The path is the one used for adding, so the index must be that of the existing attachment;
    // the whole attachment document is sent again.
    return Request(FormatNarrow(ScsiAttachmentPath, index), "Update", ScsiAttachmentDocument(entry));
}

std::string BuildUpdateGpuRequest(const GpuSettings& gpu) {
    nlohmann::json settings;
    const char* mode = GpuModeText(gpu);
    settings["AssignmentMode"] = mode;
    // Compared as a string_view to test the characters; comparing the bare pointers would test
    // addresses.
    if (std::string_view(mode) == "List") {
        nlohmann::json& devices = settings["AssignmentRequest"];
        // Device names become the keys of one object, so a name listed twice is sent once. Each
        // gets the number 65535.
        for (const std::string& device : gpu.SelectedDevices) devices[device] = GpuAllFunctions;
    }
    settings["AllowVendorExtension"] = true;
    return Request("VirtualMachine/ComputeTopology/Gpu", "Update", std::move(settings));
}

// The call returns after Modify does, and whatever Modify throws reaches the caller; the same
// holds for the functions below.
void UpdateMemorySize(ComputeSystem& system, std::uint64_t sizeInMB) {
    Send(system, BuildUpdateMemorySizeRequest(sizeInMB));
}
void AddComPort(ComputeSystem& system, std::int32_t index, const std::string& pipe) {
    Send(system, BuildAddComPortRequest(index, pipe));
}
void RemoveComPort(ComputeSystem& system, std::int32_t index, const std::string& pipe) {
    Send(system, BuildRemoveComPortRequest(index, pipe));
}
void UpdateComPort(ComputeSystem& system, std::int32_t index, const std::string& pipe) {
    Send(system, BuildUpdateComPortRequest(index, pipe));
}
void AddNetworkAdapter(ComputeSystem& system, const NetworkAdapterSettings& adapter) {
    Send(system, BuildAddNetworkAdapterRequest(adapter));
}
void RemoveNetworkAdapter(ComputeSystem& system, const NetworkAdapterSettings& adapter) {
    Send(system, BuildRemoveNetworkAdapterRequest(adapter));
}
void AddScsiDevice(ComputeSystem& system, std::int32_t index, const ScsiDeviceSettings& entry) {
    Send(system, BuildAddScsiDeviceRequest(index, entry));
}
void UpdateScsiDevice(ComputeSystem& system, std::int32_t index, const ScsiDeviceSettings& entry) {
    Send(system, BuildUpdateScsiDeviceRequest(index, entry));
}
void UpdateGpu(ComputeSystem& system, const GpuSettings& gpu) { Send(system, BuildUpdateGpuRequest(gpu)); }
