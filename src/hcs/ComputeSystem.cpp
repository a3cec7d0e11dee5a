#include "hcs/ComputeSystem.h"

#include "hcs/HcsCalls.h"
#include "support/Errors.h"

template <typename Call>
std::wstring ComputeSystem::Request(const wchar_t* operation, Call call) {
    try {
        ThrowIfFailed(call(operation_.get()));
        return WaitOperationResult(operation_.get());
    } catch (ServiceError& error) {
        // A request past its deadline may still hold its operation: the next request (a turn
        // off, most likely) gets one of its own.
        if (error.code() == HCS_E_OPERATION_TIMEOUT)
            if (HCS_OPERATION fresh = HcsCreateOperation(nullptr, nullptr)) operation_.reset(fresh);
        error.SetRequest(operation, id_);
        throw;
    } catch (const winrt::hresult_error& error) {
        // The service refused the request before there was a document to wait for.
        ServiceError refused(error, std::wstring());
        refused.SetRequest(operation, id_);
        throw refused;
    }
}

ComputeSystem::ComputeSystem(const std::wstring& id, const std::wstring& configuration) : id_(id) {
    // Created before the first request, which needs it. It has no callback of its own because
    // Request waits for the result.
    operation_.reset(HcsCreateOperation(nullptr, nullptr));
    if (!operation_) ThrowLastError();
    Request(L"Create", [&](HCS_OPERATION operation) {
        return HcsCreateComputeSystem(id.c_str(), configuration.c_str(), operation, nullptr, system_.put());
    });
    // The service gets the bare pointer and no reference is added, so this registration does not
    // keep the object alive. If it fails, the constructor throws and the members release both
    // handles.
    ThrowIfFailed(HcsSetComputeSystemCallback(system_.get(), HcsEventOptionNone, this, &ComputeSystemCallback));
}

winrt::com_ptr<ComputeSystem> ComputeSystem::Create(const std::wstring& id, const std::wstring& configuration) {
    winrt::com_ptr<ComputeSystem> system;
    // attach takes over the reference the new object already holds; adding another would keep it
    // from ever being freed.
    system.attach(new ComputeSystem(id, configuration));
    return system;
}

HRESULT ComputeSystem::QueryInterface(REFIID iid, void** object) noexcept {
    if (!object) return E_POINTER;
    if (iid == __uuidof(IUnknown)) {
        *object = static_cast<IUnknown*>(this);
        // The caller receives a counted pointer and has to release it.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

namespace {

// Empty options are sent as none.
PCWSTR OptionsOrNone(const std::wstring& options) { return options.empty() ? nullptr : options.c_str(); }

}  // namespace

void ComputeSystem::Start() {
    Request(L"Start",
            [&](HCS_OPERATION operation) { return HcsStartComputeSystem(system_.get(), operation, nullptr); });
}

void ComputeSystem::Pause(const std::wstring& options) {
    Request(L"Pause", [&](HCS_OPERATION operation) {
        return HcsPauseComputeSystem(system_.get(), operation, OptionsOrNone(options));
    });
}

void ComputeSystem::Resume() {
    Request(L"Resume",
            [&](HCS_OPERATION operation) { return HcsResumeComputeSystem(system_.get(), operation, nullptr); });
}

void ComputeSystem::Save(const std::wstring& options) {
    Request(L"Save", [&](HCS_OPERATION operation) {
        return HcsSaveComputeSystem(system_.get(), operation, OptionsOrNone(options));
    });
}

void ComputeSystem::Terminate() {
    Request(L"Terminate",
            [&](HCS_OPERATION operation) { return HcsTerminateComputeSystem(system_.get(), operation, nullptr); });
}

void ComputeSystem::Modify(const std::wstring& request) {
    Request(L"Modify", [&](HCS_OPERATION operation) {
        return HcsModifyComputeSystem(system_.get(), operation, request.c_str(), nullptr);
    });
}

std::wstring ComputeSystem::GetProperties() {
    // The one request whose result document is handed on; the others drop it.
    return Request(L"GetProperties", [&](HCS_OPERATION operation) {
        return HcsGetComputeSystemProperties(system_.get(), operation, nullptr);
    });
}

void CALLBACK ComputeSystem::ComputeSystemCallback(HCS_EVENT* event, void* context) noexcept {
    if (!event || !context) return;
    auto* self = static_cast<ComputeSystem*>(context);
    try {
        switch (event->Type) {
        case HcsEventSystemExited: {
            // An exit notification without data is raised with an empty string.
            std::wstring data = event->EventData ? std::wstring(event->EventData) : std::wstring();
            self->SystemExited.Raise(data);
            break;
        }
        case HcsEventSystemRdpEnhancedModeStateChanged: self->SystemRdpEnhancedModeStateChanged.Raise(); break;
        default: break;
        }
    } catch (...) {
        // Raising a compute system event: the service's thread must not see our failures (e.g. no
        // memory for the event data); they are contained.
    }
}
