#pragma once
// Owners of the compute and network services' handles and of the strings they hand out, so
// that every path out of a call releases them.
#include <combaseapi.h>
#include <computecore.h>
#include <computenetwork.h>
#include <winbase.h>

#include "support/UniqueHandle.h"

// `CloseFunction` is called once for a non-null handle; null is the only invalid value of these
// handles.
template <typename ServiceHandle, auto CloseFunction>
struct ServiceHandleTraits {
    using Handle = ServiceHandle;
    static bool IsHeld(Handle handle) noexcept { return handle != nullptr; }
    static void Close(Handle handle) noexcept { CloseFunction(handle); }
};
template <typename Handle, auto Close>
using UniqueServiceHandle = ScopedHandle<ServiceHandleTraits<Handle, Close>>;

using UniqueHcsOperation = UniqueServiceHandle<HCS_OPERATION, &HcsCloseOperation>;
using UniqueHcsSystem = UniqueServiceHandle<HCS_SYSTEM, &HcsCloseComputeSystem>;
using UniqueHcnNetwork = UniqueServiceHandle<HCN_NETWORK, &HcnCloseNetwork>;
using UniqueHcnEndpoint = UniqueServiceHandle<HCN_ENDPOINT, &HcnCloseEndpoint>;

inline void FreeLocalString(PWSTR text) noexcept { LocalFree(text); }
inline void FreeCoTaskMemString(PWSTR text) noexcept { CoTaskMemFree(text); }

// Documents of the compute service (LocalAlloc) and records of the network service
// (CoTaskMemAlloc).
using UniqueLocalString = UniqueServiceHandle<PWSTR, &FreeLocalString>;
using UniqueCoTaskMemString = UniqueServiceHandle<PWSTR, &FreeCoTaskMemString>;
