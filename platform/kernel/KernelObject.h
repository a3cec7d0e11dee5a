#pragma once
// The handle table of the process: every HANDLE names a kernel object, closed by CloseHandle.
// Waitable objects keep their signal state under one lock shared by all waits, so that a wait
// for several objects (or for objects and messages) sees one consistent picture.
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <errhandlingapi.h>
#include <minwindef.h>
#include <winerror.h>

namespace platform {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called with the wait lock held.
    virtual bool IsSignaled() const { return false; }
    // Called with the wait lock held when a wait is satisfied by this object (auto-reset).
    virtual void OnWaitSatisfied() {}
    // Called when the last handle closes (before the object is released).
    virtual void OnHandleClosed() {}
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The object behind a handle as T; null with ERROR_INVALID_HANDLE when it is not one.
template <class T>
std::shared_ptr<T> ReferenceHandle(HANDLE handle) {
    auto object = std::dynamic_pointer_cast<T>(LookupHandle(handle));
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// The objects behind the handles of a wait, in their order; false with ERROR_INVALID_HANDLE
// when one of them stands for none.
bool LookupWaitObjects(std::span<const HANDLE> handles, std::vector<std::shared_ptr<KernelObject>>& objects);

// Runs `change` under the wait lock and wakes every waiter.
void ChangeSignalState(const std::function<void()>& change);

// Waits for the objects (any or all) or for `extra` (evaluated under the wait lock) until the
// deadline of the clock. Returns the index of the object that satisfied the wait, `objects.size()`
// when `extra` did, or -1 on timeout.
int WaitForObjects(std::span<const std::shared_ptr<KernelObject>> objects, bool waitAll, std::uint64_t deadline,
                   const std::function<bool()>& extra = {});

// Wakes waiters after a change that `extra` predicates look at.
void NotifyWaiters();

}  // namespace platform
