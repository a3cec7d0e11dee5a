#pragma once
// One compute system of the host's compute service, the running virtual machine. Every request
// blocks until the service has carried it out and throws ServiceError (an hresult_error) with the
// service's code and message when it fails. A counted object (IUnknown only) held through
// winrt::com_ptr; the service calls back into it, so it neither moves nor copies.
#include <string>

#include <computecore.h>
#include <unknwn.h>
#include <winrt/base.h>

#include "hcs/Event.h"
#include "hcs/HcsHandles.h"
#include "kivotos/RefCounted.h"

class ComputeSystem final : public IUnknown, public kivotos::RefCounted {
public:
    // Creates (does not start) the compute system `id` from the document `configuration`. The
    // new object holds one reference.
    ComputeSystem(const std::wstring& id, const std::wstring& configuration);
    ~ComputeSystem() override = default;

    ComputeSystem(const ComputeSystem&) = delete;
    ComputeSystem& operator=(const ComputeSystem&) = delete;

    static winrt::com_ptr<ComputeSystem> Create(const std::wstring& id, const std::wstring& configuration);

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override;
    ULONG AddRef() noexcept override { return AddRefImpl(); }
    ULONG Release() noexcept override { return ReleaseImpl(this); }

    void Start();
    // Empty options are sent as none.
    void Pause(const std::wstring& options);
    void Resume();
    void Save(const std::wstring& options);
    void Terminate();
    void Modify(const std::wstring& request);
    std::wstring GetProperties();

    // Raised on the service's thread with the event data of the exit notification.
    Event<const std::wstring&> SystemExited;
    Event<> SystemRdpEnhancedModeStateChanged;

    // What the service calls with its notifications; `context` is the ComputeSystem.
    static void CALLBACK ComputeSystemCallback(HCS_EVENT* event, void* context) noexcept;

private:
    // One request on the system's operation: `call` hands the service the request, then the
    // wait gives its result document. A failure throws ServiceError naming `operation` and
    // this system.
    template <typename Call>
    std::wstring Request(const wchar_t* operation, Call call);

    std::wstring id_;
    // Declared so that destruction closes the system handle before the operation handle, and
    // both before the events the callback raises.
    UniqueHcsOperation operation_;
    UniqueHcsSystem system_;
};
