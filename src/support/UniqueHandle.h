#pragma once
// Owners of the handles the program is given: each kind states in its traits which values hold
// nothing and how a held one is closed, and the owner closes it once, on every path.
#include <utility>

#include <errhandlingapi.h>
#include <handleapi.h>

// Traits: `Handle`, `static bool IsHeld(Handle) noexcept`, `static void Close(Handle) noexcept`.
template <typename Traits>
class ScopedHandle {
public:
    using Handle = typename Traits::Handle;

    ScopedHandle() noexcept = default;
    explicit ScopedHandle(Handle handle) noexcept : handle_(handle) {}
    ~ScopedHandle() { reset(); }

    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return Traits::IsHeld(handle_); }

    // For out parameters: releases what is held first.
    Handle* put() noexcept {
        reset();
        return &handle_;
    }

    Handle release() noexcept { return std::exchange(handle_, Handle{}); }

    void reset(Handle handle = Handle{}) noexcept {
        Handle previous = std::exchange(handle_, handle);
        if (Traits::IsHeld(previous)) Traits::Close(previous);
    }

private:
    Handle handle_{};
};

// A kernel object's handle (file, event, thread, process, token, virtual disk): null and
// INVALID_HANDLE_VALUE hold nothing. Closing keeps the thread's last error, which the caller
// may be about to report.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static bool IsHeld(HANDLE handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) noexcept {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        SetLastError(error);
    }
};
using UniqueHandle = ScopedHandle<KernelHandleTraits>;
