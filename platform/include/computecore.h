/*
 * Declares the calls that create, run, query and close compute systems, and the callbacks that
 * report on them. Lifecycle calls work through an operation: the caller makes one with
 * HcsCreateOperation, passes it to a call such as HcsStartComputeSystem, collects the outcome with
 * HcsWaitForOperationResult and then closes it. The HRESULT of the starting call only tells
 * whether the work was accepted. Service queries and the file helpers take no operation and answer
 * directly.
 */
#pragma once
// Host Compute System API: the compute service's calls as the program makes them.
#include <minwindef.h>

// Two distinct incomplete types make the operation and system handles incompatible pointers, so
// swapping them in a call fails to compile.
struct HCS_OPERATION__;
struct HCS_SYSTEM__;
using HCS_OPERATION = HCS_OPERATION__*;
using HCS_SYSTEM = HCS_SYSTEM__*;

using HCS_OPERATION_COMPLETION = void(CALLBACK*)(HCS_OPERATION operation, void* context);

enum HCS_EVENT_TYPE : std::int32_t {
    HcsEventInvalid = 0x00000000,
    HcsEventSystemExited = 0x00000001,
    HcsEventSystemCrashInitiated = 0x00000002,
    HcsEventSystemCrashReport = 0x00000003,
    HcsEventSystemRdpEnhancedModeStateChanged = 0x00000004,
    HcsEventSystemSiloJobCreated = 0x00000005,
    HcsEventSystemGuestConnectionClosed = 0x00000006,
    HcsEventProcessExited = 0x00010000,
    HcsEventOperationCallback = 0x01000000,
    HcsEventServiceDisconnect = 0x02000000,
};

// Operation matters for HcsEventOperationCallback; other event types carry their details in
// EventData.
struct HCS_EVENT {
    HCS_EVENT_TYPE Type;
    PCWSTR EventData;
    HCS_OPERATION Operation;
};

// Operation callbacks are opt-in: without this flag a system callback gets no
// HcsEventOperationCallback events.
enum HCS_EVENT_OPTIONS : std::int32_t {
    HcsEventOptionNone = 0x00000000,
    HcsEventOptionEnableOperationCallbacks = 0x00000001,
};

using HCS_EVENT_CALLBACK = void(CALLBACK*)(HCS_EVENT* event, void* context);

// The context is taken as const but reaches the callback as a plain void*, so what it points to
// must outlive the operation.
HCS_OPERATION WINAPI HcsCreateOperation(const void* context, HCS_OPERATION_COMPLETION callback) noexcept;
void WINAPI HcsCloseOperation(HCS_OPERATION operation) noexcept;
// The result document is allocated with LocalAlloc; the caller frees it with LocalFree.
HRESULT WINAPI HcsWaitForOperationResult(HCS_OPERATION operation, DWORD timeoutMs, PWSTR* resultDocument) noexcept;

HRESULT WINAPI HcsCreateComputeSystem(PCWSTR id, PCWSTR configuration, HCS_OPERATION operation,
                                      const SECURITY_DESCRIPTOR* securityDescriptor,
                                      HCS_SYSTEM* computeSystem) noexcept;
// Closing releases the handle only; ending the system itself is the job of
// HcsTerminateComputeSystem.
void WINAPI HcsCloseComputeSystem(HCS_SYSTEM computeSystem) noexcept;
HRESULT WINAPI HcsStartComputeSystem(HCS_SYSTEM computeSystem, HCS_OPERATION operation, PCWSTR options) noexcept;
HRESULT WINAPI HcsPauseComputeSystem(HCS_SYSTEM computeSystem, HCS_OPERATION operation, PCWSTR options) noexcept;
HRESULT WINAPI HcsResumeComputeSystem(HCS_SYSTEM computeSystem, HCS_OPERATION operation, PCWSTR options) noexcept;
HRESULT WINAPI HcsSaveComputeSystem(HCS_SYSTEM computeSystem, HCS_OPERATION operation, PCWSTR options) noexcept;
HRESULT WINAPI HcsTerminateComputeSystem(HCS_SYSTEM computeSystem, HCS_OPERATION operation, PCWSTR options) noexcept;
HRESULT WINAPI HcsModifyComputeSystem(HCS_SYSTEM computeSystem, HCS_OPERATION operation, PCWSTR configuration,
                                      HANDLE identity) noexcept;
HRESULT WINAPI HcsGetComputeSystemProperties(HCS_SYSTEM computeSystem, HCS_OPERATION operation,
                                             PCWSTR propertyQuery) noexcept;
HRESULT WINAPI HcsSetComputeSystemCallback(HCS_SYSTEM computeSystem, HCS_EVENT_OPTIONS callbackOptions,
                                           const void* context, HCS_EVENT_CALLBACK callback) noexcept;

// The result is allocated with LocalAlloc.
HRESULT WINAPI HcsGetServiceProperties(PCWSTR propertyQuery, PWSTR* result) noexcept;
HRESULT WINAPI HcsGrantVmAccess(PCWSTR vmId, PCWSTR filePath) noexcept;
HRESULT WINAPI HcsCreateEmptyGuestStateFile(PCWSTR guestStateFilePath) noexcept;
HRESULT WINAPI HcsCreateEmptyRuntimeStateFile(PCWSTR runtimeStateFilePath) noexcept;
