#include "hcs/ComputeSystem.h"

#include "hcs/HcsCalls.h"
#include "support/Errors.h"

ComputeSystem::ComputeSystem(const std::wstring& id, const std::wstring& configuration) {
    operation_.reset(HcsCreateOperation(nullptr, nullptr));
    if (!operation_) ThrowLastError();
    ThrowIfFailed(HcsCreateComputeSystem(id.c_str(), configuration.c_str(), operation_.get(), nullptr, system_.put()));
    WaitOperationResult(operation_.get());
    ThrowIfFailed(HcsSetComputeSystemCallback(system_.get(), HcsEventOptionNone, this, &ComputeSystemCallback));
}

winrt::com_ptr<ComputeSystem> ComputeSystem::Create(const std::wstring& id, const std::wstring& configuration) {
    winrt::com_ptr<ComputeSystem> system;
    system.attach(new ComputeSystem(id, configuration));
    return system;
}

HRESULT ComputeSystem::QueryInterface(REFIID iid, void** object) noexcept {
    if (!object) return E_POINTER;
    if (iid == __uuidof(IUnknown)) {
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

void ComputeSystem::Start() {
    ThrowIfFailed(HcsStartComputeSystem(system_.get(), operation_.get(), nullptr));
    WaitOperationResult(operation_.get());
}

void ComputeSystem::Pause(const std::wstring& options) {
    ThrowIfFailed(HcsPauseComputeSystem(system_.get(), operation_.get(), options.empty() ? nullptr : options.c_str()));
    WaitOperationResult(operation_.get());
}

void ComputeSystem::Resume() {
    ThrowIfFailed(HcsResumeComputeSystem(system_.get(), operation_.get(), nullptr));
    WaitOperationResult(operation_.get());
}

void ComputeSystem::Save(const std::wstring& options) {
    ThrowIfFailed(HcsSaveComputeSystem(system_.get(), operation_.get(), options.empty() ? nullptr : options.c_str()));
    WaitOperationResult(operation_.get());
}

void ComputeSystem::Terminate() {
    ThrowIfFailed(HcsTerminateComputeSystem(system_.get(), operation_.get(), nullptr));
    WaitOperationResult(operation_.get());
}

void ComputeSystem::Modify(const std::wstring& request) {
    ThrowIfFailed(HcsModifyComputeSystem(system_.get(), operation_.get(), request.c_str(), nullptr));
    WaitOperationResult(operation_.get());
}

std::wstring ComputeSystem::GetProperties() {
    ThrowIfFailed(HcsGetComputeSystemProperties(system_.get(), operation_.get(), nullptr));
    return WaitOperationResult(operation_.get());
}

void CALLBACK ComputeSystem::ComputeSystemCallback(HCS_EVENT* event, void* context) noexcept {
    if (!event || !context) return;
    auto* self = static_cast<ComputeSystem*>(context);
    try {
        switch (event->Type) {
            case HcsEventSystemExited: {
                std::wstring data = event->EventData ? std::wstring(event->EventData) : std::wstring();
                self->SystemExited.Raise(data);
                break;
            }
            case HcsEventSystemRdpEnhancedModeStateChanged:
                self->SystemRdpEnhancedModeStateChanged.Raise();
                break;
            default:
                break;
        }
    } catch (...) {
        // The service's thread must not see our failures (e.g. no memory for the event data).
    }
}
