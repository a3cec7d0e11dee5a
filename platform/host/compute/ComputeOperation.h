#pragma once
// One operation handle of the compute service: it carries one request at a time, and after
// that request has completed it keeps the result until the next request begins.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <computecore.h>

#include "kernel/KernelObject.h"

namespace platform::host {

struct OperationResult {
    HRESULT Code = S_OK;
    std::optional<std::string> Document;  // UTF-8; none when the request gives no document
};

class ComputeOperation : public KernelObject {
public:
    ComputeOperation(HCS_OPERATION handle, const void* context, HCS_OPERATION_COMPLETION callback)
        : handle_(handle), context_(const_cast<void*>(context)), callback_(callback) {}

    HCS_OPERATION handle() const { return handle_; }
    bool HasCompletionCallback() const { return callback_ != nullptr; }

    // False when a request is still in progress on it.
    bool Begin();
    // Stores the result, wakes the waiters, then runs the completion callback (on the calling
    // thread, a service thread).
    void Complete(OperationResult result);
    bool Started() const { return phase_ != Phase::Idle; }
    // False when the deadline (platform clock) passed first.
    bool WaitCompleted(std::uint64_t deadline);
    OperationResult Result() const;

    bool IsSignaled() const override { return phase_ == Phase::Completed; }

private:
    enum class Phase { Idle, Pending, Completed };

    HCS_OPERATION handle_;
    void* context_;
    HCS_OPERATION_COMPLETION callback_;
    std::atomic<Phase> phase_{Phase::Idle};  // changed under the wait lock
    mutable std::mutex mutex_;
    OperationResult result_;
};

}  // namespace platform::host
