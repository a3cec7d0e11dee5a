/*
 * Turns a JSON modification request into a changed copy of a machine's configuration, together
 * with the files, endpoints and engine change that the caller has to deal with. ApplyModification
 * reads the request, splits its resource path at the slashes and looks in a table for the rule
 * whose pattern fits. The rule's function checks the settings and edits the copy through a
 * ModificationContext, and ChangeOf then names the change for the engine. The configuration passed
 * in is not written to, so a throw at any step leaves the machine's document as it was, and the
 * caller decides when the copy takes effect.
 */
#include "host/compute/ComputeModifications.h"

#include <algorithm>
#include <optional>

#include <winerror.h>

#include "host/compute/ComputeJsonReader.h"
#include "host/compute/ComputeText.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

namespace {

const std::string RequestName = "The modification request";

// Keeps empty parts: "VirtualMachine/Devices/ComPorts/" gives four parts, the last one empty. The
// "*" of a rule accepts that part, so the rule's function has to check the key itself.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

[[noreturn]] void NotFound(const std::string& what) {
    throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), what + " does not exist in the compute system.");
}

[[noreturn]] void AlreadyThere(const std::string& what) {
    throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), what + " already exists in the compute system.");
}

// The collection object at `key` of `parent`, made an object when it is null or missing.
nlohmann::json& Collection(nlohmann::json& parent, const char* key) {
    // operator[] adds a missing key as null, and the type test below turns that into an empty
    // object. When the request fails later, the addition is dropped with the copy.
    auto& collection = parent[key];
    if (!collection.is_object()) collection = nlohmann::json::object();
    return collection;
}

// The member of `collection` whose name equals `key` without regard to letter case.
nlohmann::json::iterator FindFolded(nlohmann::json& collection, const std::string& key) {
    // Walks the members one by one because the JSON object's own lookup is case sensitive and keys
    // are stored as the requests spelled them.
    std::string folded = FoldCase(key);
    for (auto item = collection.begin(); item != collection.end(); ++item)
        if (FoldCase(item.key()) == folded) return item;
    return collection.end();
}

}  // namespace

namespace {

// What one request has to work with while its resource's rule checks and applies it.
struct ModificationContext {
    // The references point into ApplyModification's frame and hold for the length of the rule's
    // call.
    JsonObjectReader& request;
    const std::string& type;
    const std::string& resource;
    const std::vector<std::string>& parts;
    // Null when the request has no Settings member; whether that is allowed depends on the rule
    // and the request type.
    const nlohmann::json* settings;
    AppliedModification& applied;
    // The VirtualMachine object inside `applied.Configuration`, so edits made here are already
    // part of the result.
    nlohmann::json& machine;

    const nlohmann::json* RequireSettings(bool required) const {
        if (!settings && required)
            throw ServiceFailure(HCS_E_INVALID_JSON,
                                 RequestName + " is not valid: the required member 'Settings' is missing.");
        return settings;
    }
    // With `required` true the result holds a reader whenever this returns, so a rule may
    // dereference it unchecked. With false, a missing member gives nullopt, which the rules allow
    // for Remove. The path "Settings" makes failures name nested members below it.
    std::optional<JsonObjectReader> SettingsObject(bool required) const {
        const auto* value = RequireSettings(required);
        if (!value) return std::nullopt;
        return JsonObjectReader(*value, RequestName, "Settings");
    }
};

void ApplyMemory(ModificationContext& c) {
    // Called for its checks: it throws when Settings is missing or not an unsigned number, and the
    // next line relies on that when it dereferences the pointer and converts the value.
    c.request.Unsigned("Settings", true);
    if (c.settings->get<std::uint64_t>() == 0) c.request.FailValue("Settings", "must be more than 0.");
    c.machine["ComputeTopology"]["Memory"]["SizeInMB"] = *c.settings;
}

void ApplyGpu(ModificationContext& c) {
    auto gpu = c.SettingsObject(true);
    CheckGpuSettings(*gpu);
    // Replaces the whole object; members the request leaves out are not carried over from the old
    // settings.
    c.machine["ComputeTopology"]["Gpu"] = *c.settings;
}

void ApplyComPort(ModificationContext& c) {
    // The pattern of this rule has four parts, so index 3 exists: "1" for
    // "VirtualMachine/Devices/ComPorts/1".
    const auto& index = c.parts[3];
    if (index != "0" && index != "1")
        throw ServiceFailure(E_INVALIDARG, RequestName + " is not valid: '" + c.resource +
                                               "' is not a COM port (the machine has ports 0 and 1).");
    // Add and Update need settings, which makes the dereference at the end of this function valid;
    // Remove may come without them.
    auto port = c.SettingsObject(c.type != "Remove");
    if (port) CheckComPortSettings(*port, c.type == "Remove");
    auto& ports = Collection(c.machine["Devices"], "ComPorts");
    bool exists = ports.contains(index);
    std::string what = "The COM port " + index;
    // Add needs a free port, while Update and Remove need one that is there. Both tests come
    // before the edit.
    if (c.type == "Add" && exists) AlreadyThere(what);
    if (c.type != "Add" && !exists) NotFound(what);
    if (c.type == "Remove")
        ports.erase(index);
    else
        ports[index] = *c.settings;
}

void ApplyNetworkAdapter(ModificationContext& c) {
    const auto& key = c.parts[3];
    auto adapter = c.SettingsObject(c.type != "Remove");
    bool connected = false;
    // With settings, the check gets the key as well. A Remove without settings skips that check,
    // so the key's form is tested on its own below.
    if (adapter)
        connected = CheckNetworkAdapterSettings(*adapter, key);
    else if (!IsGuidText(key))
        throw ServiceFailure(E_INVALIDARG, RequestName + " is not valid: '" + c.resource +
                                               "' does not name a network adapter by its endpoint id.");
    auto& adapters = Collection(c.machine["Devices"], "NetworkAdapters");
    auto existing = FindFolded(adapters, key);
    std::string what = "The network adapter " + key;
    if (c.type == "Add" && existing != adapters.end()) AlreadyThere(what);
    if (c.type != "Add" && existing == adapters.end()) NotFound(what);
    if (c.type == "Remove") {
        adapters.erase(existing);
    } else {
        // An Update may spell the endpoint id in another letter case than the stored key. Erasing
        // the old member first keeps one adapter, where a plain assignment would leave two that
        // differ only by case.
        if (existing != adapters.end()) adapters.erase(existing);
        adapters[key] = *c.settings;
        // Lists the endpoint for the caller, which looks it up before the engine is told of the
        // change.
        if (connected) c.applied.Endpoints.push_back(key);
    }
}

void ApplyScsiAttachment(ModificationContext& c) {
    const auto& controllerName = c.parts[3];
    const auto& number = c.parts[5];
    if (!IsScsiAttachmentNumber(number))
        throw ServiceFailure(E_INVALIDARG, RequestName + " is not valid: '" + c.resource +
                                               "' does not name an attachment number (0 to 63).");
    auto attachment = c.SettingsObject(c.type != "Remove");
    std::optional<MachineFile> file;
    if (attachment) file = CheckScsiAttachmentSettings(*attachment);
    auto& devices = c.machine["Devices"];
    // A request cannot create a controller. Testing with contains first matters because operator[]
    // would add the missing name.
    if (!devices.contains("Scsi") || !devices["Scsi"].is_object() || !devices["Scsi"].contains(controllerName))
        NotFound("The SCSI controller '" + controllerName + "'");
    auto& attachments = Collection(devices["Scsi"][controllerName], "Attachments");
    bool exists = attachments.contains(number);
    std::string what = "The attachment " + number + " of the SCSI controller '" + controllerName + "'";
    if (c.type == "Add" && exists) AlreadyThere(what);
    if (c.type != "Add" && !exists) NotFound(what);
    // An Update may give an attachment new settings, but its Type has to equal the stored one.
    if (c.type == "Update" && attachments[number].value("Type", "") != (*c.settings)["Type"])
        throw ServiceFailure(E_INVALIDARG, RequestName + " is not valid: " + what + " is of type \"" +
                                               attachments[number].value("Type", "") +
                                               "\"; a running machine cannot change it to \"" +
                                               (*c.settings)["Type"].get<std::string>() + "\".");
    if (c.type == "Remove") {
        attachments.erase(number);
    } else {
        attachments[number] = *c.settings;
        // The caller checks the listed files before the engine gets the change; a Remove lists
        // none.
        if (file) c.applied.Files.push_back(*file);
    }
}

// Every resource a running machine lets change: its path ("*" stands for any one part), the
// request types it takes (none named: all three), what the change is to an engine, and the
// rule that checks the settings and applies them to the document.
struct ModificationRule {
    std::vector<std::string_view> Path;
    std::vector<std::string_view> Types;
    MachineChange::Resource Resource;
    void (*Apply)(ModificationContext&);
};

const std::vector<ModificationRule>& ModificationRules() {
    using Resource = MachineChange::Resource;
    // No path fits two of these patterns, so their order does not matter. Each function takes its
    // keys from fixed positions, such as parts[3] for the controller and parts[5] for the
    // attachment, so changing a pattern means changing its function and ChangeOf too.
    static const std::vector<ModificationRule> rules = {
        {{"VirtualMachine", "ComputeTopology", "Memory", "SizeInMB"}, {"Update"}, Resource::Memory, ApplyMemory},
        {{"VirtualMachine", "ComputeTopology", "Gpu"}, {"Update"}, Resource::Gpu, ApplyGpu},
        {{"VirtualMachine", "Devices", "ComPorts", "*"}, {}, Resource::ComPort, ApplyComPort},
        {{"VirtualMachine", "Devices", "NetworkAdapters", "*"}, {}, Resource::NetworkAdapter, ApplyNetworkAdapter},
        {{"VirtualMachine", "Devices", "Scsi", "*", "Attachments", "*"},
         {},
         Resource::ScsiAttachment,
         ApplyScsiAttachment},
    };
    return rules;
}

bool Matches(const ModificationRule& rule, const std::vector<std::string>& parts) {
    // Equal lengths let the loop index both lists and make "*" stand for exactly one part. Names
    // are compared with regard to letter case.
    if (rule.Path.size() != parts.size()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (rule.Path[i] != "*" && rule.Path[i] != parts[i]) return false;
    return true;
}

// What the change is to an engine: the resource and its key there (a port's number, an
// adapter's endpoint id in lower case, an attachment's number and its controller).
MachineChange ChangeOf(const ModificationRule& rule, const std::string& type, const std::vector<std::string>& parts) {
    MachineChange change{rule.Resource, type, {}, {}};
    switch (change.What) {
    case MachineChange::Resource::Memory:
    case MachineChange::Resource::Gpu: break;
    case MachineChange::Resource::ComPort: change.Key = parts[3]; break;
    case MachineChange::Resource::NetworkAdapter: change.Key = FoldCase(parts[3]); break;
    case MachineChange::Resource::ScsiAttachment:
        change.Controller = parts[3];
        change.Key = parts[5];
        break;
    }
    return change;
}

}  // namespace

AppliedModification ApplyModification(const nlohmann::json& configuration, std::string_view text) {
    auto document = ParseServiceDocument(text, RequestName);
    JsonObjectReader request(document, RequestName);
    auto resource = *request.String("ResourcePath", true);
    auto type = *request.String("RequestType", true);
    if (type != "Add" && type != "Remove" && type != "Update")
        request.FailValue("RequestType", "has the value \"" + type + "\"; expected \"Add\", \"Remove\" or \"Update\".");
    // Not marked as required here, since that depends on the rule. Asking for it also makes it a
    // known member for the check that follows.
    const nlohmann::json* settings = request.Value("Settings");
    request.RejectUnknownMembers();

    AppliedModification applied{configuration, {}, {}, type + " " + resource, {}};
    auto parts = SplitPath(resource);
    for (const auto& rule : ModificationRules()) {
        if (!Matches(rule, parts)) continue;
        // Tested after the path has matched, so that "Add" on the memory size is told that the
        // type does not fit, not that the resource is unknown.
        if (!rule.Types.empty() && std::find(rule.Types.begin(), rule.Types.end(), type) == rule.Types.end())
            throw ServiceFailure(E_INVALIDARG, RequestName + " is not valid: the request type \"" + type +
                                                   "\" cannot be applied to '" + resource + "'.");
        ModificationContext
            context{request, type, resource, parts, settings, applied, applied.Configuration["VirtualMachine"]};
        rule.Apply(context);
        applied.Change = ChangeOf(rule, type, parts);
        return applied;
    }
    throw ServiceFailure(E_INVALIDARG, RequestName + " is not valid: the resource path '" + resource +
                                           "' names nothing this host can change.");
}

}  // namespace platform::host
