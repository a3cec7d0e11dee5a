/*
 * Turns a modification request into a changed copy of the machine's document. ApplyModification
 * checks the request's outer members, picks a branch by the parts of the resource path, and there
 * checks the request type, the settings and whether the resource exists before it edits the copy.
 * The caller's configuration is never written, so a failure at any step leaves it as it was. Files
 * and Endpoints tell the caller what the new settings make the machine open or attach to.
 */
#include "host/compute/ComputeModifications.h"

#include <winerror.h>

#include "host/compute/ComputeJsonReader.h"
#include "host/compute/ComputeText.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

namespace {

const std::string RequestName = "The modification request";

// Keeps empty parts: "A/B/" gives "A", "B" and "", so a trailing slash changes the part count and
// the path no longer matches the shorter resource.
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

void RequireType(const std::string& type, const std::string& resource, std::initializer_list<const char*> allowed) {
    for (const char* candidate : allowed)
        if (type == candidate) return;
    throw ServiceFailure(E_INVALIDARG, RequestName + " is not valid: the request type \"" + type +
                                           "\" cannot be applied to '" + resource + "'.");
}

// The collection object at `key` of `parent`, made an object when it is null or missing.
nlohmann::json& Collection(nlohmann::json& parent, const char* key) {
    // Indexing a missing key inserts null, so both cases end up replaced by an empty object, as
    // does a value of any other type.
    auto& collection = parent[key];
    if (!collection.is_object()) collection = nlohmann::json::object();
    return collection;
}

// The member of `collection` whose name equals `key` without regard to letter case.
nlohmann::json::iterator FindFolded(nlohmann::json& collection, const std::string& key) {
    // Names keep their own spelling in the document; only the comparison is folded. The end
    // iterator means not found.
    std::string folded = FoldCase(key);
    for (auto item = collection.begin(); item != collection.end(); ++item)
        if (FoldCase(item.key()) == folded) return item;
    return collection.end();
}

}  // namespace

// Path parts and request types are compared exactly, letter case included.
AppliedModification ApplyModification(const nlohmann::json& configuration, std::string_view text) {
    auto document = ParseServiceDocument(text, RequestName);
    JsonObjectReader request(document, RequestName);
    auto resource = *request.String("ResourcePath", true);
    auto type = *request.String("RequestType", true);
    if (type != "Add" && type != "Remove" && type != "Update")
        request.FailValue("RequestType", "has the value \"" + type + "\"; expected \"Add\", \"Remove\" or \"Update\".");
    const nlohmann::json* settings = request.Value("Settings");
    // Settings was asked for above, so it counts as known here; its type and content are left to
    // the branch that uses it.
    request.RejectUnknownMembers();

    // The first member is a full copy of the configuration; every edit below goes to it.
    AppliedModification applied{configuration, {}, {}, type + " " + resource};
    auto& machine = applied.Configuration["VirtualMachine"];
    auto parts = SplitPath(resource);
    auto requireSettings = [&](bool required) -> const nlohmann::json* {
        if (!settings && required)
            throw ServiceFailure(HCS_E_INVALID_JSON,
                                 RequestName + " is not valid: the required member 'Settings' is missing.");
        return settings;
    };
    // Gives no reader only when Settings is absent and not required. A null Settings is present
    // and fails as not being an object. Messages name members as "Settings.<name>".
    auto settingsObject = [&](bool required) -> std::optional<JsonObjectReader> {
        const auto* value = requireSettings(required);
        if (!value) return std::nullopt;
        return JsonObjectReader(*value, RequestName, "Settings");
    };

    if (parts.size() == 4 && parts[0] == "VirtualMachine" && parts[1] == "ComputeTopology" && parts[2] == "Memory" &&
        parts[3] == "SizeInMB") {
        RequireType(type, resource, {"Update"});
        // Called for its check alone: it throws if Settings is missing or not an unsigned integer,
        // which makes the dereference on the next line valid.
        request.Unsigned("Settings", true);
        if (settings->get<std::uint64_t>() == 0) request.FailValue("Settings", "must be more than 0.");
        machine["ComputeTopology"]["Memory"]["SizeInMB"] = *settings;
        return applied;
    }

    if (parts.size() == 3 && parts[0] == "VirtualMachine" && parts[1] == "ComputeTopology" && parts[2] == "Gpu") {
        RequireType(type, resource, {"Update"});
        auto gpu = settingsObject(true);
        CheckGpuSettings(*gpu);
        // Replaces the whole Gpu object; members left out of the request are not carried over from
        // the old one.
        machine["ComputeTopology"]["Gpu"] = *settings;
        return applied;
    }

    if (parts.size() == 4 && parts[0] == "VirtualMachine" && parts[1] == "Devices" && parts[2] == "ComPorts") {
        const auto& index = parts[3];
        // Compared as text, so "00" or "01" is refused too.
        if (index != "0" && index != "1")
            throw ServiceFailure(E_INVALIDARG, RequestName + " is not valid: '" + resource +
                                                   "' is not a COM port (the machine has ports 0 and 1).");
        // A removal may leave Settings out, but settings that are given are still checked, with
        // the flag telling the check that this is a removal.
        auto port = settingsObject(type != "Remove");
        if (port) CheckComPortSettings(*port, type == "Remove");
        // May create the collection even when the request then fails with not found; only the
        // discarded copy has changed.
        auto& ports = Collection(machine["Devices"], "ComPorts");
        bool exists = ports.contains(index);
        std::string what = "The COM port " + index;
        // Add needs the port to be absent; Update and Remove need it to be present.
        if (type == "Add" && exists) AlreadyThere(what);
        if (type != "Add" && !exists) NotFound(what);
        if (type == "Remove")
            ports.erase(index);
        else
            ports[index] = *settings;
        return applied;
    }

    if (parts.size() == 4 && parts[0] == "VirtualMachine" && parts[1] == "Devices" && parts[2] == "NetworkAdapters") {
        const auto& key = parts[3];
        auto adapter = settingsObject(type != "Remove");
        bool connected = false;
        // The settings check is also given the key; a removal without settings has no such check,
        // so the key's form is tested separately below.
        if (adapter)
            connected = CheckNetworkAdapterSettings(*adapter, key);
        else if (!IsGuidText(key))
            throw ServiceFailure(E_INVALIDARG, RequestName + " is not valid: '" + resource +
                                                   "' does not name a network adapter by its endpoint id.");
        auto& adapters = Collection(machine["Devices"], "NetworkAdapters");
        // An endpoint id may be written in either letter case, so the search ignores it: a key
        // ending in "AB" finds one ending in "ab".
        auto existing = FindFolded(adapters, key);
        std::string what = "The network adapter " + key;
        if (type == "Add" && existing != adapters.end()) AlreadyThere(what);
        if (type != "Add" && existing == adapters.end()) NotFound(what);
        if (type == "Remove") {
            adapters.erase(existing);
        } else {
            // An update may spell the id in another letter case. Without erasing the old member
            // first, the document would then hold the same adapter twice.
            if (existing != adapters.end()) adapters.erase(existing);
            adapters[key] = *settings;
            // The endpoint is reported only when the settings check says the adapter is connected.
            if (connected) applied.Endpoints.push_back(key);
        }
        return applied;
    }

    if (parts.size() == 6 && parts[0] == "VirtualMachine" && parts[1] == "Devices" && parts[2] == "Scsi" &&
        parts[4] == "Attachments") {
        // In VirtualMachine/Devices/Scsi/0/Attachments/1, part 3 names controller "0" and part 5
        // is attachment number "1".
        const auto& controllerName = parts[3];
        const auto& number = parts[5];
        if (!IsScsiAttachmentNumber(number))
            throw ServiceFailure(E_INVALIDARG, RequestName + " is not valid: '" + resource +
                                                   "' does not name an attachment number (0 to 63).");
        auto attachment = settingsObject(type != "Remove");
        std::optional<MachineFile> file;
        if (attachment) file = CheckScsiAttachmentSettings(*attachment);
        auto& devices = machine["Devices"];
        // The controller must already exist: unlike the attachments below, it isn't created on
        // demand. Testing in this order also keeps the indexing from inserting an empty "Scsi".
        if (!devices.contains("Scsi") || !devices["Scsi"].is_object() || !devices["Scsi"].contains(controllerName))
            NotFound("The SCSI controller '" + controllerName + "'");
        auto& attachments = Collection(devices["Scsi"][controllerName], "Attachments");
        bool exists = attachments.contains(number);
        std::string what = "The attachment " + number + " of the SCSI controller '" + controllerName + "'";
        if (type == "Add" && exists) AlreadyThere(what);
        if (type != "Add" && !exists) NotFound(what);
        // An update may replace the attachment's settings but not its type; a stored attachment
        // without a type counts as "".
        if (type == "Update" && attachments[number].value("Type", "") != (*settings)["Type"])
            throw ServiceFailure(E_INVALIDARG, RequestName + " is not valid: " + what + " is of type \"" +
                                                   attachments[number].value("Type", "") +
                                                   "\"; a running machine cannot change it to \"" +
                                                   (*settings)["Type"].get<std::string>() + "\".");
        if (type == "Remove") {
            attachments.erase(number);
        } else {
            attachments[number] = *settings;
            // Reported only on Add and Update, and only if the settings check returned a file; a
            // removal opens nothing.
            if (file) applied.Files.push_back(*file);
        }
        return applied;
    }

    // Reached when no branch matched the path, which includes a known resource written in another
    // letter case or with a slash at the end.
    throw ServiceFailure(E_INVALIDARG, RequestName + " is not valid: the resource path '" + resource +
                                           "' names nothing this host can change.");
}

}  // namespace platform::host
