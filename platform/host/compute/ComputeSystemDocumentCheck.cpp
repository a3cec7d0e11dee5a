/*
 * Turns the text of a compute system document into a CheckedComputeSystemDocument, or throws at
 * the first thing that does not fit. CheckComputeSystemDocument parses the text, walks it from the
 * root down with a JsonObjectReader for each object it enters, and hands the sections to helpers
 * that add files, endpoints and the screen size to the one result. Reading a member is also what
 * makes it known, so RejectUnknownMembers has to come after the reads of its object. The adapter
 * and SCSI checks serve modification requests too, so they return what they find and leave it to
 * the caller to record it.
 */
#include "host/compute/ComputeSystemDocumentCheck.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <initializer_list>

#include <winerror.h>

#include "host/compute/ComputeText.h"
#include "host/network/NetworkMacAddress.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

namespace {

const std::string DocumentName = "The compute system document";

// An absent value passes here; whether the member must be present is settled by the String call
// that read it. The match is exact, letter case included, so "apply" is refused where "Apply" is
// allowed.
void RequireOneOf(JsonObjectReader& reader, const char* name, const std::optional<std::string>& value,
                  std::initializer_list<const char*> allowed) {
    if (!value) return;
    for (const char* candidate : allowed)
        if (*value == candidate) return;
    std::string list;
    // The comma goes in front of each value but the first, so the allowed values Apply and Skip
    // come out as "Apply", "Skip".
    for (const char* candidate : allowed) list += std::string(list.empty() ? "" : ", ") + "\"" + candidate + "\"";
    reader.FailValue(name, "has the value \"" + *value + "\"; expected one of " + list + ".");
}

// Works on the text alone: lexically_normal folds "." and ".." without looking at the disk, so
// "/vm/./a/../disk.vhdx" becomes "/vm/disk.vhdx" whether or not such a file exists. Empty and
// relative paths are refused first.
std::string AbsolutePath(JsonObjectReader& reader, const char* name, const std::string& path) {
    if (path.empty()) reader.FailValue(name, "is an empty path.");
    std::filesystem::path value(path);
    if (!value.is_absolute()) reader.FailValue(name, "must be an absolute path, but is \"" + path + "\".");
    return value.lexically_normal().string();
}

// Reads each member for the type check and to make it known to RejectUnknownMembers; the texts are
// not kept, and a missing member passes.
void CheckStringMembers(JsonObjectReader& reader, std::initializer_list<const char*> names) {
    for (const char* name : names) reader.String(name);
}

const nlohmann::json& RequireArray(JsonObjectReader& reader, const char* name, bool required) {
    // Static because the function returns a reference. An absent optional array thus looks like an
    // empty one, and callers loop over it without a test.
    static const nlohmann::json empty = nlohmann::json::array();
    const auto* value = reader.Value(name, required);
    if (!value) return empty;
    if (!value->is_array()) reader.FailType(name, "an array");
    return *value;
}

void CheckConnectionOptions(JsonObjectReader& parent, const char* name) {
    auto options = parent.Object(name);
    if (!options) return;
    options->String("NamedPipe");
    const auto& sids = RequireArray(*options, "AccessSids", false);
    // An element has an index but no name the reader could report, so the failure is built here: a
    // number in second place is reported at "AccessSids[1]".
    for (std::size_t i = 0; i < sids.size(); ++i)
        if (!sids[i].is_string())
            throw ServiceFailure(HCS_E_INVALID_JSON, DocumentName + " is not valid: member '" +
                                                         options->PathOf("AccessSids") + "[" + std::to_string(i) +
                                                         "]' must be a string, but is " + DescribeJsonType(sids[i]) +
                                                         ".");
    options->RejectUnknownMembers();
}

void CheckChipset(JsonObjectReader& chipset) {
    if (auto uefi = chipset.Object("Uefi")) {
        RequireOneOf(*uefi, "Console", uefi->String("Console"), {"Default", "ComPort1", "ComPort2", "Disabled"});
        auto apply = uefi->String("ApplySecureBootTemplate");
        RequireOneOf(*uefi, "ApplySecureBootTemplate", apply, {"Apply", "Skip"});
        auto templateId = uefi->String("SecureBootTemplateId");
        if (templateId && !IsGuidText(*templateId)) uefi->FailValue("SecureBootTemplateId", "must be a GUID.");
        // An absent optional compares unequal to "Apply", so the template id is demanded only when
        // a template is asked for. An id given with "Skip", or with no request at all, is accepted
        // as long as it is a GUID.
        if (apply == "Apply" && !templateId)
            uefi->FailValue("ApplySecureBootTemplate",
                            "asks for a secure boot template, but SecureBootTemplateId is missing.");
        uefi->RejectUnknownMembers();
    }
    CheckStringMembers(chipset, {"BaseBoardSerialNumber", "ChassisSerialNumber", "ChassisAssetTag"});
    if (auto information = chipset.Object("SystemInformation", false, true)) {
        CheckStringMembers(*information,
                           {"Manufacturer", "ProductName", "Version", "SerialNumber", "UUID", "SKUNumber", "Family"});
        information->RejectUnknownMembers();
    }
    chipset.RejectUnknownMembers();
}

// Memory, Processor and their two sizes are read as required, which is why their results are used
// without a test for absence. Gpu may be missing and is tested.
void CheckComputeTopology(JsonObjectReader& topology) {
    auto memory = topology.Object("Memory", true);
    auto size = memory->Unsigned("SizeInMB", true);
    if (*size == 0) memory->FailValue("SizeInMB", "must be more than 0.");
    memory->Boolean("AllowOvercommit");
    memory->RejectUnknownMembers();
    auto processor = topology.Object("Processor", true);
    auto count = processor->Unsigned("Count", true);
    if (*count == 0) processor->FailValue("Count", "must be more than 0.");
    processor->Boolean("ExposeVirtualizationExtensions");
    processor->RejectUnknownMembers();
    if (auto gpu = topology.Object("Gpu")) CheckGpuSettings(*gpu);
    topology.RejectUnknownMembers();
}

// Both kinds of share need Name and Path; `plan9` chooses what else is known. A member of the
// other kind is refused as unknown, for example "Port" on a VirtualSmb share or "Options" on a
// Plan9 one.
void CheckShares(JsonObjectReader& parent, const char* name, bool plan9) {
    auto container = parent.Object(name);
    if (!container) return;
    const auto& shares = RequireArray(*container, "Shares", false);
    for (std::size_t i = 0; i < shares.size(); ++i) {
        JsonObjectReader share(shares[i], DocumentName, container->PathOf("Shares") + "[" + std::to_string(i) + "]");
        share.String("Name", true);
        share.String("Path", true);
        if (plan9) {
            share.String("AccessName");
            auto port = share.Unsigned("Port");
            // The reader already refuses what is not unsigned, so only the upper end is tested:
            // 65535 passes, 65536 does not.
            if (port && *port > 0xFFFF) share.FailValue("Port", "must be a port number.");
            share.Unsigned("Flags");
        } else if (auto options = share.Object("Options")) {
            for (const char* flag : {"ReadOnly", "PseudoOplocks", "PseudoDirnotify", "SupportCloudFiles"})
                options->Boolean(flag);
            options->RejectUnknownMembers();
        }
        share.RejectUnknownMembers();
    }
    container->RejectUnknownMembers();
}

// Checks each device section that is present and adds to `checked` what the machine will need: the
// screen size, the endpoints of connected adapters and the files of SCSI attachments.
void CheckDevices(JsonObjectReader& devices, CheckedComputeSystemDocument& checked) {
    if (auto monitor = devices.Object("VideoMonitor")) {
        auto type = monitor->Integer("ResolutionType");
        if (type && *type < 0) monitor->FailValue("ResolutionType", "must not be negative.");
        auto width = monitor->Unsigned("HorizontalResolution");
        auto height = monitor->Unsigned("VerticalResolution");
        if (width && (*width == 0 || *width > MaximumGuestScreenWidth))
            monitor->FailValue("HorizontalResolution",
                               "is outside 1 to " + std::to_string(MaximumGuestScreenWidth) + ".");
        if (height && (*height == 0 || *height > MaximumGuestScreenHeight))
            monitor->FailValue("VerticalResolution",
                               "is outside 1 to " + std::to_string(MaximumGuestScreenHeight) + ".");
        // A dimension the document leaves out keeps the value GuestScreenSize starts with, so
        // width and height can be given separately.
        if (width) checked.Screen.Width = static_cast<std::uint32_t>(*width);
        if (height) checked.Screen.Height = static_cast<std::uint32_t>(*height);
        CheckConnectionOptions(*monitor, "ConnectionOptions");
        monitor->RejectUnknownMembers();
    }
    if (auto enhanced = devices.Object("EnhancedModeVideo")) {
        CheckConnectionOptions(*enhanced, "ConnectionOptions");
        enhanced->RejectUnknownMembers();
    }
    // These devices have no settings. Rejecting unknown members without having read one lets only
    // an empty object through.
    for (const char* empty : {"Keyboard", "Mouse"})
        if (auto device = devices.Object(empty)) device->RejectUnknownMembers();
    if (auto ports = devices.Object("ComPorts", false, true)) {
        // The keys are data here, not fixed member names. Each is either refused or read in this
        // loop, so no RejectUnknownMembers follows. The comparison is on text, so "01" is no port.
        for (const auto& [key, value] : ports->json().items()) {
            if (key != "0" && key != "1")
                throw ServiceFailure(E_INVALIDARG, DocumentName + " is not valid: '" + ports->PathOf(key) +
                                                       "' is not a COM port (the machine has ports 0 and 1).");
            auto port = ports->Object(key.c_str());
            CheckComPortSettings(*port, false);
        }
    }
    if (auto adapters = devices.Object("NetworkAdapters", false, true)) {
        for (const auto& [key, value] : adapters->json().items()) {
            auto adapter = adapters->Object(key.c_str());
            // The check has made sure that the key equals the EndpointId but for letter case, so
            // the key can stand for the endpoint. A disabled adapter is checked just as fully but
            // adds no endpoint.
            if (CheckNetworkAdapterSettings(*adapter, key)) checked.Endpoints.push_back(key);
        }
    }
    if (auto scsi = devices.Object("Scsi")) {
        // Controllers may have any name, and one without attachments is accepted; only the
        // attachment keys below them must be numbers.
        for (const auto& [name, value] : scsi->json().items()) {
            auto controller = scsi->Object(name.c_str());
            if (auto attachments = controller->Object("Attachments")) {
                for (const auto& [key, attachmentValue] : attachments->json().items()) {
                    if (!IsScsiAttachmentNumber(key))
                        throw ServiceFailure(E_INVALIDARG, DocumentName + " is not valid: '" +
                                                               attachments->PathOf(key) +
                                                               "' is not an attachment number (0 to 63).");
                    auto attachment = attachments->Object(key.c_str());
                    if (auto file = CheckScsiAttachmentSettings(*attachment)) checked.Files.push_back(*file);
                }
            }
            controller->RejectUnknownMembers();
        }
    }
    CheckShares(devices, "VirtualSmb", false);
    CheckShares(devices, "Plan9", true);
    devices.RejectUnknownMembers();
}

void CheckSecuritySettings(JsonObjectReader& security) {
    security.Boolean("EnableTpm");
    if (auto isolation = security.Object("Isolation")) {
        RequireOneOf(*isolation, "IsolationType", isolation->String("IsolationType"),
                     {"GuestStateOnly", "SecureNestedPaging", "VirtualizationBasedSecurity"});
        isolation->RejectUnknownMembers();
    }
    security.RejectUnknownMembers();
}

// A missing member adds nothing, while an empty or relative path fails. The member's place in the
// document is stored with the file so that later messages about the file can point to it.
void AddFile(CheckedComputeSystemDocument& checked, JsonObjectReader& reader, const char* name, MachineFileKind kind) {
    if (auto path = reader.String(name))
        checked.Files.push_back({kind, AbsolutePath(reader, name, *path), reader.PathOf(name)});
}

}  // namespace

// The failure message in CheckComputeSystemDocument spells this range out as fixed text, so a
// change to the list needs a change there.
const std::vector<SchemaVersion>& SupportedSchemaVersions() {
    static const std::vector<SchemaVersion> versions = {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}};
    return versions;
}

bool IsScsiAttachmentNumber(std::string_view key) {
    // Refusing a leading zero gives each number a single spelling, so "7" and "07" cannot both
    // name the same attachment. "0" itself passes, as the test covers only two-character keys.
    if (key.empty() || key.size() > 2 || (key.size() == 2 && key[0] == '0')) return false;
    if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // At this point the key is one or two digits, so stoi can neither throw nor overflow: "63"
    // passes and "64" does not.
    return std::stoi(std::string(key)) <= 63;
}

// NamedPipe must be present in either case; `allowEmptyPipe` only lets its text be empty.
void CheckComPortSettings(JsonObjectReader& settings, bool allowEmptyPipe) {
    auto pipe = settings.String("NamedPipe", true);
    if (pipe->empty() && !allowEmptyPipe) settings.FailValue("NamedPipe", "is empty.");
    settings.RejectUnknownMembers();
}

bool CheckNetworkAdapterSettings(JsonObjectReader& settings, std::string_view key) {
    auto endpoint = settings.String("EndpointId", true);
    if (!IsGuidText(*endpoint))
        settings.FailValue("EndpointId", "must be the GUID of a network endpoint, but is \"" + *endpoint + "\".");
    // Folding evens out letter case and nothing else. IsGuidText also takes a GUID in braces, but
    // such an id does not match a key written without them.
    if (FoldCase(*endpoint) != FoldCase(key))
        settings.FailValue("EndpointId",
                           "is \"" + *endpoint + "\", but the adapter is named \"" + std::string(key) + "\".");
    auto mac = settings.String("MacAddress", true);
    // The member is required, yet its text may be empty, which skips the address checks.
    if (!mac->empty()) {
        bool valid = mac->size() == 17;
        for (std::size_t i = 0; valid && i < mac->size(); ++i) {
            char c = (*mac)[i];
            // Six pairs of digits and five separators make 17 characters, with the separators at
            // indexes 2, 5, 8, 11 and 14, where i % 3 is 2. "02-00-00-00-00-01" fits, and so do
            // colons. The cast is needed because isxdigit is undefined for negative char values.
            valid = i % 3 == 2 ? (c == '-' || c == ':') : std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }
        if (!valid) settings.FailValue("MacAddress", "is not a MAC address: \"" + *mac + "\".");
        // Else the adapter's endpoint, which the network service refuses to make, is all the
        // user would hear of it.
        if (auto address = ParseMacAddress(*mac); address && !IsAssignableMacAddress(*address))
            settings.FailValue("MacAddress", "is \"" + *mac +
                                                 "\", a group (multicast or broadcast) or zero address, which no "
                                                 "network adapter can have; the first byte must be even.");
    }
    auto state = settings.String("ConnectionState");
    RequireOneOf(settings, "ConnectionState", state, {"Enabled", "Disabled"});
    settings.RejectUnknownMembers();
    // An absent ConnectionState compares unequal to "Disabled", so an adapter counts as connected
    // unless the document says otherwise.
    return state != "Disabled";
}

std::optional<MachineFile> CheckScsiAttachmentSettings(JsonObjectReader& settings) {
    auto type = settings.String("Type", true);
    RequireOneOf(settings, "Type", type, {"VirtualDisk", "Iso", "PassThru"});
    auto path = settings.String("Path", true);
    settings.RejectUnknownMembers();
    // A pass-through path names a device, so it need only be non-empty: it is neither made
    // absolute nor reported as a file.
    if (*type == "PassThru") {
        if (path->empty()) settings.FailValue("Path", "names no device.");
        return std::nullopt;
    }
    if (*type == "Iso" && path->empty()) return std::nullopt;  // an empty optical drive
    // An empty path for a virtual disk gets this far and is refused by AbsolutePath; only an
    // optical drive may be empty.
    MachineFileKind kind = *type == "Iso" ? MachineFileKind::Image : MachineFileKind::VirtualDisk;
    return MachineFile{kind, AbsolutePath(settings, "Path", *path), settings.PathOf("Path")};
}

// The mode "List" and AssignmentRequest need each other: a request under another mode fails, even
// an empty one, and so does "List" with no request or with one that names no device.
void CheckGpuSettings(JsonObjectReader& settings) {
    auto mode = settings.String("AssignmentMode", true);
    RequireOneOf(settings, "AssignmentMode", mode, {"Disabled", "Default", "List", "Mirror"});
    if (auto request = settings.Object("AssignmentRequest")) {
        if (*mode != "List")
            settings.FailValue("AssignmentRequest", "is only valid with the assignment mode \"List\".");
        // The member names are the devices and the values their partition numbers, from 0 to
        // 65535. Reading each one here also makes it known, so the request needs no
        // RejectUnknownMembers.
        for (const auto& [device, value] : request->json().items()) {
            if (device.empty()) request->FailValue(device, "names no device.");
            auto partitions = request->Unsigned(device.c_str(), true);
            if (*partitions > 0xFFFF) request->FailValue(device, "must be at most 65535.");
        }
        if (request->json().empty()) settings.FailValue("AssignmentRequest", "names no device.");
    } else if (*mode == "List") {
        settings.FailValue("AssignmentMode", "is \"List\", but AssignmentRequest names no device.");
    }
    settings.Boolean("AllowVendorExtension");
    settings.RejectUnknownMembers();
}

CheckedComputeSystemDocument CheckComputeSystemDocument(std::string_view text) {
    CheckedComputeSystemDocument checked;
    checked.Document = ParseServiceDocument(text, DocumentName);
    JsonObjectReader root(checked.Document, DocumentName);

    // The version is judged before the rest, so a document for another schema is refused for its
    // version and not for some member this host does not know.
    auto version = root.Object("SchemaVersion", true);
    auto major = version->Unsigned("Major", true);
    auto minor = version->Unsigned("Minor", true);
    version->RejectUnknownMembers();
    const auto& supported = SupportedSchemaVersions();
    // Major and minor must match one listed pair together: 2.5 passes, 2.6 and 3.0 do not.
    if (std::none_of(supported.begin(), supported.end(),
                     [&](const SchemaVersion& v) { return v.Major == *major && v.Minor == *minor; }))
        throw ServiceFailure(HCS_E_INVALID_JSON, DocumentName + " asks for schema version " + std::to_string(*major) +
                                                     "." + std::to_string(*minor) +
                                                     ", which this host does not support (2.0 to 2.5).");

    checked.Owner = root.String("Owner").value_or("");
    checked.TerminateOnLastHandleClosed = root.Boolean("ShouldTerminateOnLastHandleClosed").value_or(false);

    auto machine = root.Object("VirtualMachine", true);
    if (auto chipset = machine->Object("Chipset")) CheckChipset(*chipset);
    auto topology = machine->Object("ComputeTopology", true);
    CheckComputeTopology(*topology);
    if (auto devices = machine->Object("Devices")) CheckDevices(*devices, checked);
    if (auto security = machine->Object("SecuritySettings")) CheckSecuritySettings(*security);
    // Both guest state files are optional, and each one given is recorded under its own kind.
    if (auto guestState = machine->Object("GuestState")) {
        AddFile(checked, *guestState, "GuestStateFilePath", MachineFileKind::GuestState);
        AddFile(checked, *guestState, "RuntimeStateFilePath", MachineFileKind::RuntimeState);
        guestState->RejectUnknownMembers();
    }
    if (auto restore = machine->Object("RestoreState")) {
        auto path = restore->String("SaveStateFilePath", true);
        checked.RestoreFrom = AbsolutePath(*restore, "SaveStateFilePath", *path);
        // The saved state is recorded twice: RestoreFrom tells that the machine is to be restored
        // and from where, and the entry in Files puts it among the files the machine will open.
        checked.Files.push_back(
            {MachineFileKind::SaveState, *checked.RestoreFrom, restore->PathOf("SaveStateFilePath")});
        checked.AllowForeignSave = restore->Boolean("AllowForeignSave").value_or(false);
        restore->RejectUnknownMembers();
    }
    // The inner object and then the root are closed last, once all the sections they may hold have
    // been asked for.
    machine->RejectUnknownMembers();
    root.RejectUnknownMembers();
    return checked;
}

}  // namespace platform::host
