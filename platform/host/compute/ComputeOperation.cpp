/*
 * Takes an operation from pending to completed and keeps its result for waiters and the callback.
 */
#include "host/compute/ComputeOperation.h"

#include <memory>

namespace platform::host {

bool ComputeOperation::Begin() {
    bool begun = false;
    ChangeSignalState([&] {
        // Refuses a second start while one is pending; a completed operation may begin again, and
        // its old result is then cleared.
        if (phase_ == Phase::Pending) return;
        phase_ = Phase::Pending;
        begun = true;
    });
    if (begun) {
        std::lock_guard lock(mutex_);
        result_ = {};
    }
    return begun;
}

void ComputeOperation::Complete(OperationResult result) {
    {
        // Stored before the signal, so a woken waiter finds the result.
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    ChangeSignalState([&] { phase_ = Phase::Completed; });
    // Runs after mutex_ is released, so the callback can call Result.
    if (callback_) callback_(handle_, context_);
}

bool ComputeOperation::WaitCompleted(std::uint64_t deadline) {
    // Not owned here: the caller holds a reference for the whole wait.
    std::shared_ptr<KernelObject> self(std::shared_ptr<KernelObject>{}, this);
    // Index 0 is the only object waited for; any other return counts as not completed.
    return WaitForObjects({&self, 1}, false, deadline) == 0;
}

OperationResult ComputeOperation::Result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

}  // namespace platform::host
