// The Host Compute Network calls. Each call checks what it is given as the real service does
// and answers a refusal with an HRESULT and an error record {"ErrorCode", "Error"} that the
// caller frees with CoTaskMemFree.
#include <cctype>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_map>

#include <combaseapi.h>
#include <computenetwork.h>
#include <winerror.h>

#include "host/FaultInjection.h"
#include "host/network/NetworkEndpointStore.h"
#include "host/network/NetworkService.h"
#include "kernel/LinuxErrors.h"
#include "kernel/UtfText.h"

using namespace platform;
using namespace platform::host;

namespace {

// Networks and endpoints share one handle table; the kind keeps a handle of one from being
// accepted where the other is expected.
enum class HandleKind { Network, Endpoint };

struct OpenObject {
    HandleKind kind;
    std::string id;
};

// HCN handles are the service's own, not kernel handles: CloseHandle does not know them.
class HandleRegistry {
public:
    // Values rise by 8 from 0x4C0000, so the first handle is 0x4C0008. A closed handle's value is
    // not handed out again, so a late use of it finds nothing instead of someone else's object.
    void* Insert(HandleKind kind, std::string id) {
        std::lock_guard lock(mutex_);
        next_ += 8;
        objects_.emplace(next_, OpenObject{kind, std::move(id)});
        return reinterpret_cast<void*>(next_);
    }
    // Returns a copy made under the lock, so the caller can go on using the id even if another
    // thread closes the handle meanwhile. An unknown handle and one of the wrong kind both give
    // nothing.
    std::optional<OpenObject> Find(void* handle, HandleKind kind) {
        std::lock_guard lock(mutex_);
        auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == objects_.end() || found->second.kind != kind) return std::nullopt;
        return found->second;
    }
    // Looks up and erases under one lock, so of two threads closing the same handle only one gets
    // the object and the other sees an unknown handle.
    std::optional<OpenObject> Remove(void* handle, HandleKind kind) {
        std::lock_guard lock(mutex_);
        auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == objects_.end() || found->second.kind != kind) return std::nullopt;
        // Moved out first, because erase destroys the element that `found` points to.
        OpenObject object = std::move(found->second);
        objects_.erase(found);
        return object;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, OpenObject> objects_;
    std::uintptr_t next_ = 0x4C0000;
};

HandleRegistry& Handles() {
    // Never destroyed: threads still running while the process exits use it.
    static HandleRegistry& registry = *new HandleRegistry;
    return registry;
}

// A caller that passed no place for the text gets none, and nothing is allocated for it.
void HandOut(PWSTR* out, const std::string& utf8) {
    if (out) *out = CoTaskMemAllocString(Utf8ToWide(utf8).c_str());
}

HRESULT Refuse(HRESULT code, const std::string& message, PWSTR* errorRecord) {
    // The code is written as a signed 32-bit number, so failures appear negative:
    // HCN_E_NETWORK_NOT_FOUND, 0x803B0001, becomes -2143617023.
    nlohmann::json record = {{"Success", false}, {"ErrorCode", static_cast<std::int32_t>(code)}, {"Error", message}};
    HandOut(errorRecord, record.dump());
    return code;
}

// An injected failure answers instead of the service; its record, when given, is handed out
// as it stands.
std::optional<HRESULT> Injected(const char* function, PWSTR* errorRecord) {
    auto failure = TakeInjectedFailure(function);
    if (!failure) return std::nullopt;
    // Without a document the error record stays null, as the entry points set it before they call
    // this.
    if (!failure->document.empty()) HandOut(errorRecord, failure->document);
    return failure->code;
}

std::string Text(PCWSTR text) { return text ? WideToUtf8(text) : std::string(); }

// Keeps a missing text apart from an empty one in the recorded call: null against "".
nlohmann::json TextOrNull(PCWSTR text) { return text ? nlohmann::json(WideToUtf8(text)) : nlohmann::json(nullptr); }

// Runs one service operation, turning every refusal and host failure into an error record.
template <class Operation>
HRESULT Serve(PWSTR* errorRecord, Operation operation) noexcept {
    // The specific types come before std::exception, which would otherwise take std::system_error
    // and std::bad_alloc and answer both with E_FAIL. What is left for the last handler includes
    // the JSON library's own exceptions. The function is noexcept, so something thrown that is not
    // a std::exception ends the process.
    try {
        operation();
        return S_OK;
    } catch (const ServiceFailure& error) {
        return Refuse(error.code(), error.what(), errorRecord);
    } catch (const std::system_error& error) {
        // The error's value is taken as an errno, turned into a Win32 error and then into an
        // HRESULT, so the caller sees a Windows code for a Linux file failure.
        return Refuse(HRESULT_FROM_WIN32(static_cast<long>(Win32ErrorFromErrno(error.code().value()))),
                      std::string("The host network state could not be used: ") + error.what(), errorRecord);
    } catch (const std::bad_alloc&) {
        return Refuse(E_OUTOFMEMORY, "Not enough memory to complete the network request.", errorRecord);
    } catch (const std::exception& error) {
        return Refuse(E_FAIL, error.what(), errorRecord);
    }
}

// Call it only from inside a Serve operation: the entry points are noexcept, and Serve is what
// turns the exception into an HRESULT and a record.
[[noreturn]] void Fail(HRESULT code, const std::string& message) { throw ServiceFailure(code, message); }

// Compares a GUID from a document, in either letter case and with or without braces, with an id in
// the form NetworkGuidText writes. Only `text` is lowered, so `id` must be lower case already.
bool EqualGuidText(const std::string& text, const std::string& id) {
    std::string_view view = text;
    // 38 characters are the 36 of a GUID and its two braces; substr(1, 36) leaves the part between
    // them.
    if (view.size() == 38 && view.front() == '{' && view.back() == '}') view = view.substr(1, 36);
    if (view.size() != id.size()) return false;
    for (std::size_t i = 0; i < view.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(view[i])) != id[i]) return false;
    return true;
}

// Checks the document from the outside in and throws at the first fault, before the host state is
// touched. The network and the id come from the call, not from the document. Without an Owner the
// request has an empty one, and without a MacAddress it has none, which makes CreateEndpointRecord
// pick an address.
EndpointRequest ReadEndpointSettings(const std::string& network, const std::string& id, PCWSTR settings) {
    if (!settings) Fail(E_POINTER, "The endpoint settings document is missing.");
    // With exceptions turned off the parser returns a discarded value for bad text, so the refusal
    // can carry HCN_E_INVALID_JSON instead of the E_FAIL that Serve gives a parser exception.
    auto document = nlohmann::json::parse(WideToUtf8(settings), nullptr, false);
    if (document.is_discarded()) Fail(HCN_E_INVALID_JSON, "The endpoint settings are not a valid JSON document.");
    if (!document.is_object()) Fail(HCN_E_INVALID_JSON, "The endpoint settings document is not a JSON object.");

    auto version = document.find("SchemaVersion");
    if (version == document.end() || !version->is_object())
        Fail(HCN_E_INVALID_JSON, "The endpoint settings have no SchemaVersion object.");
    auto major = version->find("Major");
    auto minor = version->find("Minor");
    // A whole number written as 2.0 is a floating-point value to the JSON library and is refused,
    // as is the string "2".
    if (major == version->end() || !major->is_number_integer() || minor == version->end() ||
        !minor->is_number_integer())
        Fail(HCN_E_INVALID_JSON, "SchemaVersion needs the integers Major and Minor.");
    // Major must be exactly 2, while a Minor of zero or more passes: 2.0 and 2.16 are read, 1.0
    // and 3.0 are refused.
    if (major->get<long long>() != 2 || minor->get<long long>() < 0)
        Fail(HCN_E_INVALID_JSON, "The endpoint settings schema version " + major->dump() + "." + minor->dump() +
                                     " is not supported; the service reads version 2.");

    EndpointRequest request{id, network, {}, std::nullopt};
    if (auto owner = document.find("Owner"); owner != document.end()) {
        if (!owner->is_string()) Fail(HCN_E_INVALID_JSON, "Owner must be a string.");
        request.owner = owner->get<std::string>();
    }
    if (auto host = document.find("HostComputeNetwork"); host != document.end()) {
        if (!host->is_string()) Fail(HCN_E_INVALID_JSON, "HostComputeNetwork must be a string.");
        // The document may leave the network out, but if it names one it must be the one whose
        // handle was passed.
        if (!EqualGuidText(host->get<std::string>(), network))
            Fail(HCN_E_NETWORK_NOT_FOUND, "The network " + host->get<std::string>() +
                                              " named by HostComputeNetwork is not the network of the request.");
    }
    if (auto mac = document.find("MacAddress"); mac != document.end()) {
        if (!mac->is_string()) Fail(HCN_E_INVALID_JSON, "MacAddress must be a string.");
        auto address = ParseMacAddress(mac->get<std::string>());
        if (!address)
            Fail(E_INVALIDARG,
                 "The MAC address \"" + mac->get<std::string>() + "\" is not six hexadecimal pairs separated by '-'.");
        if (!IsAssignableMacAddress(*address))
            Fail(E_INVALIDARG, "The MAC address " + mac->get<std::string>() +
                                   " is a group or zero address and cannot be given to an endpoint.");
        request.macAddress = *address;
    }
    return request;
}

}  // namespace

HRESULT WINAPI HcnOpenNetwork(REFGUID id, HCN_NETWORK* network, PWSTR* errorRecord) noexcept {
    // The outputs are cleared before anything can refuse, so a failed call, injected failures
    // included, leaves no stale handle or record pointer for the caller to use or free.
    if (network) *network = nullptr;
    if (errorRecord) *errorRecord = nullptr;
    std::string idText = NetworkGuidText(id);
    // Recorded ahead of the checks, so refused calls show up as well.
    RecordCall("HcnOpenNetwork", {{"id", idText}});
    if (auto injected = Injected("HcnOpenNetwork", errorRecord)) return *injected;
    return Serve(errorRecord, [&] {
        if (!network) Fail(E_POINTER, "No place was given for the network handle.");
        // The default switch is the only network that can be opened, so every network handle
        // carries its id.
        if (!(id == DefaultSwitchNetworkGuid))
            Fail(HCN_E_NETWORK_NOT_FOUND, "The network " + idText + " was not found.");
        *network = Handles().Insert(HandleKind::Network, idText);
    });
}

HRESULT WINAPI HcnCloseNetwork(HCN_NETWORK network) noexcept {
    // This lookup only gives the record its id, null for an unknown handle. Remove below decides
    // the result, so a second close returns E_HANDLE.
    auto object = Handles().Find(network, HandleKind::Network);
    RecordCall("HcnCloseNetwork", {{"network", object ? nlohmann::json(object->id) : nlohmann::json(nullptr)}});
    // An injected failure returns before Remove, so the handle stays open and can be closed again.
    if (auto injected = Injected("HcnCloseNetwork", nullptr)) return *injected;
    return Handles().Remove(network, HandleKind::Network) ? S_OK : E_HANDLE;
}

HRESULT WINAPI HcnCreateEndpoint(HCN_NETWORK network, REFGUID id, PCWSTR settings, HCN_ENDPOINT* endpoint,
                                 PWSTR* errorRecord) noexcept {
    if (endpoint) *endpoint = nullptr;
    if (errorRecord) *errorRecord = nullptr;
    // Looked up ahead of the recording, which names the network, but an unknown handle is refused
    // only inside Serve, where the error record is made.
    auto object = Handles().Find(network, HandleKind::Network);
    std::string idText = NetworkGuidText(id);
    RecordCall("HcnCreateEndpoint", {{"network", object ? nlohmann::json(object->id) : nlohmann::json(nullptr)},
                                     {"id", idText},
                                     {"settings", TextOrNull(settings)}});
    if (auto injected = Injected("HcnCreateEndpoint", errorRecord)) return *injected;
    return Serve(errorRecord, [&] {
        // The first failed check sets the code: a bad handle is reported even when the settings
        // are wrong too. Nothing is stored until all of them pass.
        if (!object) Fail(E_HANDLE, "The network handle is not valid.");
        if (!endpoint) Fail(E_POINTER, "No place was given for the endpoint handle.");
        if (id == GUID{}) Fail(E_INVALIDARG, "An endpoint needs an id other than the null GUID.");
        // The record goes into the host state first and the handle follows, so a refused creation
        // hands out no handle.
        CreateEndpointRecord(ReadEndpointSettings(object->id, idText, settings));
        *endpoint = Handles().Insert(HandleKind::Endpoint, idText);
    });
}

HRESULT WINAPI HcnQueryEndpointProperties(HCN_ENDPOINT endpoint, PCWSTR query, PWSTR* properties,
                                          PWSTR* errorRecord) noexcept {
    if (properties) *properties = nullptr;
    if (errorRecord) *errorRecord = nullptr;
    auto object = Handles().Find(endpoint, HandleKind::Endpoint);
    RecordCall("HcnQueryEndpointProperties",
               {{"endpoint", object ? nlohmann::json(object->id) : nlohmann::json(nullptr)},
                {"query", TextOrNull(query)}});
    if (auto injected = Injected("HcnQueryEndpointProperties", errorRecord)) return *injected;
    return Serve(errorRecord, [&] {
        if (!object) Fail(E_HANDLE, "The endpoint handle is not valid.");
        if (!properties) Fail(E_POINTER, "No place was given for the properties document.");
        if (!query) Fail(E_POINTER, "The property query is missing; an empty query asks for every property.");
        // A query that is not empty is checked for its form only; the answer is the full
        // properties document either way.
        if (std::string text = Text(query); !text.empty()) {
            auto parsed = nlohmann::json::parse(text, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object())
                Fail(HCN_E_INVALID_JSON, "The property query is not a JSON object.");
        }
        // The handle holds just the id, and the record is read anew at each query. An endpoint
        // deleted while its handle is open therefore answers HCN_E_ENDPOINT_NOT_FOUND.
        HandOut(properties, EndpointRecordProperties(object->id).dump());
        // HandOut reports nothing itself, and `properties` is known to be given here, so a null
        // text means the allocation failed.
        if (!*properties) Fail(E_OUTOFMEMORY, "Not enough memory for the properties document.");
    });
}

// Works by id and needs no handle. Handles still open on the endpoint stay in the table until they
// are closed, and the store refuses while a compute system has the endpoint attached.
HRESULT WINAPI HcnDeleteEndpoint(REFGUID id, PWSTR* errorRecord) noexcept {
    if (errorRecord) *errorRecord = nullptr;
    std::string idText = NetworkGuidText(id);
    RecordCall("HcnDeleteEndpoint", {{"id", idText}});
    if (auto injected = Injected("HcnDeleteEndpoint", errorRecord)) return *injected;
    return Serve(errorRecord, [&] { DeleteEndpointRecord(idText); });
}

// Gives up the handle only: the endpoint's record stays in the host state, and HcnDeleteEndpoint
// is the call that removes it.
HRESULT WINAPI HcnCloseEndpoint(HCN_ENDPOINT endpoint) noexcept {
    auto object = Handles().Find(endpoint, HandleKind::Endpoint);
    RecordCall("HcnCloseEndpoint", {{"endpoint", object ? nlohmann::json(object->id) : nlohmann::json(nullptr)}});
    if (auto injected = Injected("HcnCloseEndpoint", nullptr)) return *injected;
    return Handles().Remove(endpoint, HandleKind::Endpoint) ? S_OK : E_HANDLE;
}
