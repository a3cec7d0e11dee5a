#pragma once
// Owners of the compute and network services' handles and of the strings they hand out, so
// that every path out of a call releases them.
#include <utility>

#include <combaseapi.h>
#include <computecore.h>
#include <computenetwork.h>
#include <winbase.h>

// `Close` is called once for a non-null handle; null is the only invalid value of these handles.
template <typename Handle, auto Close>
class UniqueServiceHandle {
public:
    UniqueServiceHandle() noexcept = default;
    explicit UniqueServiceHandle(Handle handle) noexcept : handle_(handle) {}
    ~UniqueServiceHandle() { reset(); }

    UniqueServiceHandle(const UniqueServiceHandle&) = delete;
    UniqueServiceHandle& operator=(const UniqueServiceHandle&) = delete;
    UniqueServiceHandle(UniqueServiceHandle&& other) noexcept : handle_(other.release()) {}
    UniqueServiceHandle& operator=(UniqueServiceHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

    // For out parameters: releases what is held first.
    Handle* put() noexcept {
        reset();
        return &handle_;
    }

    Handle release() noexcept { return std::exchange(handle_, nullptr); }

    void reset(Handle handle = nullptr) noexcept {
        Handle previous = std::exchange(handle_, handle);
        if (previous) Close(previous);
    }

private:
    Handle handle_ = nullptr;
};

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
