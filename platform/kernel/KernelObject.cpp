/*
 * Maps handle values to shared kernel objects and builds events, sleeping and waiting on them. A
 * wait first turns its handles into references and then works on those alone, so closing a handle
 * meanwhile does not destroy the object. The table has its own mutex; signal states are guarded by
 * a separate wait mutex, paired with one condition variable for all waits. A signal state is
 * changed through ChangeSignalState, which takes that mutex and wakes the waiters to check again.
 */
#include "kernel/KernelObject.h"

#include <condition_variable>
#include <unordered_map>
#include <vector>

#include <handleapi.h>
#include <synchapi.h>

#include "kernel/Clock.h"

namespace platform {

namespace {

// The mutex guards both the map and the next value. Values go 0x100, 0x104, 0x108 and are not
// handed out again after a close, so a stale handle is not mistaken for a newer object.
struct HandleTable {
    std::mutex mutex;
    std::unordered_map<UINT_PTR, std::shared_ptr<KernelObject>> objects;
    UINT_PTR next = 0x100;
};

// These are never destroyed: threads that are still running while the process exits keep
// closing handles and waiting.
HandleTable& Table() {
    static auto* table = new HandleTable;
    return *table;
}

std::mutex& WaitMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::condition_variable& WaitCondition() {
    static auto* condition = new std::condition_variable;
    return *condition;
}

// Has no lock of its own: once the event is shared, `signaled_` is read and written under the wait
// mutex.
class Event : public KernelObject {
public:
    Event(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}
    bool IsSignaled() const override { return signaled_; }
    // An auto-reset event is cleared while the satisfied wait still holds the lock, so one Set
    // releases one wait. A manual-reset event stays signaled until it is reset.
    void OnWaitSatisfied() override {
        if (!manualReset_) signaled_ = false;
    }
    void Set(bool value) { signaled_ = value; }

private:
    bool manualReset_;
    bool signaled_;
};

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    UINT_PTR value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    auto found = table.objects.find(reinterpret_cast<UINT_PTR>(handle));
    return found == table.objects.end() ? nullptr : found->second;
}

// The same handle may appear twice and then yields two references. On failure `objects` keeps
// those found before the bad handle.
bool LookupWaitObjects(std::span<const HANDLE> handles, std::vector<std::shared_ptr<KernelObject>>& objects) {
    objects.clear();
    for (HANDLE handle : handles) {
        auto object = LookupHandle(handle);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        objects.push_back(std::move(object));
    }
    return true;
}

void ChangeSignalState(const std::function<void()>& change) {
    {
        std::lock_guard lock(WaitMutex());
        // The mutex is not recursive, so `change` must not call anything that takes the wait lock.
        change();
    }
    WaitCondition().notify_all();
}

// The empty locked block matters: a waiter holds the mutex from checking `extra` until it sleeps.
// Passing through the lock ensures the notification cannot fall between the two and be lost. The
// change itself must be made before this call.
void NotifyWaiters() {
    { std::lock_guard lock(WaitMutex()); }
    WaitCondition().notify_all();
}

int WaitForObjects(std::span<const std::shared_ptr<KernelObject>> objects, bool waitAll, std::uint64_t deadline,
                   const std::function<bool()>& extra) {
    std::unique_lock lock(WaitMutex());
    int satisfied = -1;
    WaitUntil(lock, WaitCondition(), deadline, [&] {
        // All objects are checked before one is consumed, so a failed attempt does not reset an
        // auto-reset event. If one is unsignaled, `extra` can still end the wait.
        if (waitAll && !objects.empty()) {
            for (const auto& object : objects)
                if (!object->IsSignaled()) goto notAll;
            for (const auto& object : objects) object->OnWaitSatisfied();
            satisfied = 0;
            return true;
        notAll:;
        } else {
            // The lowest signaled index wins and only that object is consumed. With objects 1 and
            // 2 signaled the result is 1, and 2 stays signaled for a later wait.
            for (std::size_t i = 0; i < objects.size(); ++i) {
                if (objects[i]->IsSignaled()) {
                    objects[i]->OnWaitSatisfied();
                    satisfied = static_cast<int>(i);
                    return true;
                }
            }
        }
        // Asked only when the objects did not satisfy the wait. With two objects its result is 2,
        // one past the last index.
        if (extra && extra()) {
            satisfied = static_cast<int>(objects.size());
            return true;
        }
        return false;
    });
    return satisfied;
}

}  // namespace platform

using namespace platform;

BOOL CloseHandle(HANDLE handle) noexcept {
    std::shared_ptr<KernelObject> object;
    {
        auto& table = Table();
        std::lock_guard lock(table.mutex);
        auto found = table.objects.find(reinterpret_cast<UINT_PTR>(handle));
        if (found == table.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The reference leaves the table under the lock, so of two concurrent closes one fails.
        // OnHandleClosed and a possible destructor run after the unlock and may use the table
        // themselves.
        object = std::move(found->second);
        table.objects.erase(found);
    }
    object->OnHandleClosed();
    return TRUE;
}

ULONGLONG GetTickCount64() noexcept { return CurrentClock().Now(); }

// Keeps the low 32 bits, so the count starts again at zero after 4294967295.
DWORD GetTickCount() noexcept { return static_cast<DWORD>(CurrentClock().Now()); }

void Sleep(DWORD milliseconds) noexcept { CurrentClock().Sleep(milliseconds); }

DWORD SleepEx(DWORD milliseconds, BOOL) noexcept {
    CurrentClock().Sleep(milliseconds);
    return 0;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) noexcept {
    try {
        return InsertHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
    } catch (...) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
}

namespace {

BOOL SetEventState(HANDLE handle, bool value) noexcept {
    // A handle of another kind of object fails here too, with ERROR_INVALID_HANDLE.
    auto event = ReferenceHandle<Event>(handle);
    if (!event) return FALSE;
    ChangeSignalState([&] { event->Set(value); });
    return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE event) noexcept { return SetEventState(event, true); }

BOOL ResetEvent(HANDLE event) noexcept { return SetEventState(event, false); }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) noexcept {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

// Nothing queues asynchronous procedure calls on this platform, so an alertable wait is a plain one.
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL) noexcept {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) noexcept {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<KernelObject>> objects;
    if (!LookupWaitObjects({handles, count}, objects)) return WAIT_FAILED;
    int result = WaitForObjects(objects, waitAll != FALSE, DeadlineAfter(milliseconds));
    // For an any-wait the index is added to WAIT_OBJECT_0, so the second handle gives
    // WAIT_OBJECT_0 + 1. A completed wait for all has result 0.
    return result < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(result);
}
