// The compute service's C entry points. Each one records what it was given and consults the
// injected failures before it does anything else.
#include <filesystem>
#include <new>

#include <computecore.h>
#include <errhandlingapi.h>
#include <winbase.h>
#include <winerror.h>

#include "host/FaultInjection.h"
#include "host/HostState.h"
#include "host/compute/ComputeAccessGrants.h"
#include "host/compute/ComputeHostEvents.h"
#include "host/compute/ComputeService.h"
#include "host/compute/ComputeSystemDocumentCheck.h"
#include "host/compute/ErrorDocument.h"
#include "host/compute/GuestStateFiles.h"
#include "kernel/LinuxErrors.h"
#include "kernel/ServiceFailure.h"
#include "kernel/SwallowedFailure.h"
#include "kernel/UtfText.h"

using namespace platform;
using namespace platform::host;

namespace {

// A null pointer is recorded as JSON null, so the record tells a missing argument from an empty
// string.
nlohmann::json Text(const wchar_t* text) { return text ? nlohmann::json(WideToUtf8(text)) : nlohmann::json(nullptr); }

// Records the address as a number, 0 for null, without dereferencing it, so a handle that is no
// longer valid can be recorded too.
nlohmann::json Handle(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// Keeps C++ exceptions from leaving the C entry points, which are noexcept and would end the
// process. A ServiceFailure that gets this far loses its code and message to E_UNEXPECTED, so
// bodies that owe the caller its code catch it themselves.
template <class Call>
HRESULT Guarded(Call call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Call it inside the entry point's try block, since building and storing the record can throw. The
// name is both the record's label and the key of the injected failure, so it must be the exported
// function's name.
std::optional<InjectedFailure> Consult(const char* function, nlohmann::json arguments) {
    RecordCall(function, std::move(arguments));
    return TakeInjectedFailure(function);
}

// A synchronous call: its failure has no document to carry the message, so the trace does.
HRESULT Report(const char* function, const ServiceFailure& failure) {
    TraceComputeHost(std::string(function) + " failed: " + failure.what());
    return failure.code();
}

// Resolves a relative path against the process's current folder, then folds "." and ".." by text
// alone, so the file need not exist: from /work, "disks/../a.vmgs" becomes "/work/a.vmgs". Callers
// rule out a null path first.
std::string AbsoluteArgument(const wchar_t* path) {
    return std::filesystem::absolute(std::filesystem::path(WideToUtf8(path))).lexically_normal().string();
}

// Shared body of the two calls that create an empty state file. An injected failure wins over the
// argument check, so it is returned even for a null path.
HRESULT CreateStateFile(const char* function, PCWSTR path, GuestStateFileKind kind) noexcept {
    return Guarded([&] {
        if (auto injected = Consult(function, {{"path", Text(path)}})) return injected->code;
        if (!path || !*path) return E_INVALIDARG;
        try {
            CreateEmptyGuestStateFile(AbsoluteArgument(path), kind);
        } catch (const ServiceFailure& failure) {
            return Report(function, failure);
        }
        return S_OK;
    });
}

// Common path of the requests that carry one text argument; argumentName is only the key under
// which that text is recorded.
HRESULT SystemRequest(const char* function, HCS_SYSTEM computeSystem, HCS_OPERATION operation, PCWSTR argument,
                      const char* argumentName, ComputeRequest request) noexcept {
    return Guarded([&] {
        auto injected = Consult(function, {{"computeSystem", Handle(computeSystem)},
                                           {"operation", Handle(operation)},
                                           {argumentName, Text(argument)}});
        // The injected failure is passed on, not returned here: one with a document must fail the
        // operation, while one without refuses the call itself.
        return ComputeService::Instance().Request(computeSystem, operation, request, argument, injected);
    });
}

}  // namespace

// Returns a handle, not an HRESULT, so failure is a null return with the reason in the thread's
// last error, and Guarded cannot serve here.
HCS_OPERATION WINAPI HcsCreateOperation(const void* context, HCS_OPERATION_COMPLETION callback) noexcept {
    try {
        auto injected = Consult("HcsCreateOperation",
                                {{"context", Handle(context)}, {"callback", callback != nullptr}});
        if (injected) {
            HRESULT code = injected->code;
            // An HRESULT that wraps a Win32 error is unwrapped, since last errors are normally
            // plain Win32 codes: 0x80070005 becomes 5. Another code, such as 0x8000FFFF, is set
            // whole.
            SetLastError((static_cast<std::uint32_t>(code) & 0xFFFF0000u) == 0x80070000u ? (code & 0xFFFF)
                                                                                         : static_cast<DWORD>(code));
            return nullptr;
        }
        return ComputeService::Instance().CreateOperation(context, callback);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

void WINAPI HcsCloseOperation(HCS_OPERATION operation) noexcept {
    // A void function has no way to return a failure, and an exception must not leave it, so the
    // exception is traced and dropped.
    try {
        // Closing cannot fail; an injected failure is taken and has no effect.
        Consult("HcsCloseOperation", {{"operation", Handle(operation)}});
        ComputeService::Instance().CloseOperation(operation);
    } catch (...) {
        platform::TraceSwallowed("closing an operation");
    }
}

HRESULT WINAPI HcsWaitForOperationResult(HCS_OPERATION operation, DWORD timeoutMs, PWSTR* resultDocument) noexcept {
    // Cleared before anything can fail, so the caller does not take an old pointer for a result
    // when the wait ends early.
    if (resultDocument) *resultDocument = nullptr;
    return Guarded([&] {
        auto injected = Consult("HcsWaitForOperationResult",
                                {{"operation", Handle(operation)}, {"timeoutMs", timeoutMs}});
        // The service applies the injected failure, because it is due only once the operation has
        // completed.
        return ComputeService::Instance().WaitForOperation(operation, timeoutMs, resultDocument, injected);
    });
}

HRESULT WINAPI HcsCreateComputeSystem(PCWSTR id, PCWSTR configuration, HCS_OPERATION operation,
                                      const SECURITY_DESCRIPTOR* securityDescriptor,
                                      HCS_SYSTEM* computeSystem) noexcept {
    // Null until the service sets it, so an early error leaves no stale handle behind.
    if (computeSystem) *computeSystem = nullptr;
    return Guarded([&] {
        auto injected = Consult("HcsCreateComputeSystem", {{"id", Text(id)},
                                                           {"configuration", Text(configuration)},
                                                           {"operation", Handle(operation)},
                                                           {"securityDescriptor", Handle(securityDescriptor)}});
        return ComputeService::Instance().CreateComputeSystem(id, configuration, operation, computeSystem, injected);
    });
}

void WINAPI HcsCloseComputeSystem(HCS_SYSTEM computeSystem) noexcept {
    try {
        // Closing cannot fail; an injected failure is taken and has no effect.
        Consult("HcsCloseComputeSystem", {{"computeSystem", Handle(computeSystem)}});
        ComputeService::Instance().CloseComputeSystem(computeSystem);
    } catch (...) {
        platform::TraceSwallowed("closing a compute system");
    }
}

// This call and those for pause, resume, save and terminate differ only in the recorded name and
// the ComputeRequest value.
HRESULT WINAPI HcsStartComputeSystem(HCS_SYSTEM computeSystem, HCS_OPERATION operation, PCWSTR options) noexcept {
    return SystemRequest("HcsStartComputeSystem", computeSystem, operation, options, "options", ComputeRequest::Start);
}

HRESULT WINAPI HcsPauseComputeSystem(HCS_SYSTEM computeSystem, HCS_OPERATION operation, PCWSTR options) noexcept {
    return SystemRequest("HcsPauseComputeSystem", computeSystem, operation, options, "options", ComputeRequest::Pause);
}

HRESULT WINAPI HcsResumeComputeSystem(HCS_SYSTEM computeSystem, HCS_OPERATION operation, PCWSTR options) noexcept {
    return SystemRequest("HcsResumeComputeSystem", computeSystem, operation, options, "options",
                         ComputeRequest::Resume);
}

HRESULT WINAPI HcsSaveComputeSystem(HCS_SYSTEM computeSystem, HCS_OPERATION operation, PCWSTR options) noexcept {
    return SystemRequest("HcsSaveComputeSystem", computeSystem, operation, options, "options", ComputeRequest::Save);
}

HRESULT WINAPI HcsTerminateComputeSystem(HCS_SYSTEM computeSystem, HCS_OPERATION operation, PCWSTR options) noexcept {
    return SystemRequest("HcsTerminateComputeSystem", computeSystem, operation, options, "options",
                         ComputeRequest::Terminate);
}

// Has its own body because SystemRequest has no place for the identity, which is recorded as an
// address and not passed to the service.
HRESULT WINAPI HcsModifyComputeSystem(HCS_SYSTEM computeSystem, HCS_OPERATION operation, PCWSTR configuration,
                                      HANDLE identity) noexcept {
    return Guarded([&] {
        auto injected = Consult("HcsModifyComputeSystem", {{"computeSystem", Handle(computeSystem)},
                                                           {"operation", Handle(operation)},
                                                           {"configuration", Text(configuration)},
                                                           {"identity", Handle(identity)}});
        return ComputeService::Instance().Request(computeSystem, operation, ComputeRequest::Modify, configuration,
                                                  injected);
    });
}

HRESULT WINAPI HcsGetComputeSystemProperties(HCS_SYSTEM computeSystem, HCS_OPERATION operation,
                                             PCWSTR propertyQuery) noexcept {
    return SystemRequest("HcsGetComputeSystemProperties", computeSystem, operation, propertyQuery, "propertyQuery",
                         ComputeRequest::Properties);
}

HRESULT WINAPI HcsSetComputeSystemCallback(HCS_SYSTEM computeSystem, HCS_EVENT_OPTIONS callbackOptions,
                                           const void* context, HCS_EVENT_CALLBACK callback) noexcept {
    return Guarded([&] {
        // No operation belongs to this call, so an injected failure is returned at once, its
        // document unused, and the service is not asked to change the callback.
        if (auto injected = Consult("HcsSetComputeSystemCallback", {{"computeSystem", Handle(computeSystem)},
                                                                    {"callbackOptions", callbackOptions},
                                                                    {"context", Handle(context)},
                                                                    {"callback", callback != nullptr}}))
            return injected->code;
        return ComputeService::Instance().SetCallback(computeSystem, callbackOptions, context, callback);
    });
}

HRESULT WINAPI HcsGetServiceProperties(PCWSTR propertyQuery, PWSTR* result) noexcept {
    if (result) *result = nullptr;
    return Guarded([&] {
        auto injected = Consult("HcsGetServiceProperties", {{"propertyQuery", Text(propertyQuery)}});
        // Checked after Consult, so a call without a result pointer is still recorded and still
        // takes its injected failure.
        if (!result) return E_POINTER;
        // The answer, an injected document and an error document all leave through here, as a wide
        // string allocated for the caller.
        auto hand = [&](const std::string& document) { *result = LocalAllocString(Utf8ToWide(document).c_str()); };
        if (injected) {
            if (!injected->document.empty()) hand(injected->document);
            return injected->code;
        }
        try {
            // A service whose state cannot be kept safely does not answer as if it could.
            try {
                // Called only for the exception it may throw. The refusal is rethrown as a
                // ServiceFailure so that the outer catch answers with an error document; Guarded
                // would reduce it to E_UNEXPECTED.
                HostStateFolder();
            } catch (const HostStateFolderRefused& refused) {
                throw ServiceFailure(HRESULT_FROM_WIN32(
                                         static_cast<long>(platform::Win32ErrorFromErrno(refused.code().value()))),
                                     refused.message());
            }
            // A null or empty query skips these checks and gets the same answer as one that asks
            // for "Basic".
            if (propertyQuery && *propertyQuery) {
                const std::string what = "The service property query";
                auto query = ParseServiceDocument(WideToUtf8(propertyQuery), what);
                JsonObjectReader reader(query, what);
                const auto* types = reader.Value("PropertyTypes", true);
                if (!types->is_array()) reader.FailType("PropertyTypes", "an array");
                reader.RejectUnknownMembers();
                // An empty list passes. Each entry is compared as JSON, so the number 5 is refused
                // just as "Memory" is, and dump shows it in the message as it was written.
                for (const auto& type : *types)
                    if (type != "Basic")
                        throw ServiceFailure(E_INVALIDARG, what + " asks for the property type " + type.dump() +
                                                               ", which this host does not know (it knows \"Basic\").");
            }
            // With 2.1 as the only version, the answer would be
            // {"SupportedSchemaVersions":[{"Major":2,"Minor":1}]}.
            nlohmann::json versions = nlohmann::json::array();
            for (const auto& version : SupportedSchemaVersions())
                versions.push_back({{"Major", version.Major}, {"Minor", version.Minor}});
            hand(nlohmann::json{{"SupportedSchemaVersions", versions}}.dump());
            return S_OK;
        } catch (const ServiceFailure& failure) {
            // This synchronous call does have a document to carry the message, so the failure goes
            // there and not through Report.
            hand(ErrorDocument(failure.code(), failure.what()));
            return failure.code();
        }
    });
}

HRESULT WINAPI HcsGrantVmAccess(PCWSTR vmId, PCWSTR filePath) noexcept {
    return Guarded([&] {
        if (auto injected = Consult("HcsGrantVmAccess", {{"vmId", Text(vmId)}, {"filePath", Text(filePath)}}))
            return injected->code;
        if (!vmId || !*vmId || !filePath || !*filePath) return E_INVALIDARG;
        try {
            // Made absolute before it is stored: a grant outlives the process, and with it the
            // current folder a relative path depends on.
            GrantVmAccess(WideToUtf8(vmId), AbsoluteArgument(filePath));
        } catch (const ServiceFailure& failure) {
            return Report("HcsGrantVmAccess", failure);
        }
        return S_OK;
    });
}

HRESULT WINAPI HcsCreateEmptyGuestStateFile(PCWSTR guestStateFilePath) noexcept {
    return CreateStateFile("HcsCreateEmptyGuestStateFile", guestStateFilePath, GuestStateFileKind::GuestState);
}

HRESULT WINAPI HcsCreateEmptyRuntimeStateFile(PCWSTR runtimeStateFilePath) noexcept {
    return CreateStateFile("HcsCreateEmptyRuntimeStateFile", runtimeStateFilePath, GuestStateFileKind::RuntimeState);
}
