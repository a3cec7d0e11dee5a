// Enable state, activation, the foreground window and the keyboard focus.
#include <errhandlingapi.h>
#include <processthreadsapi.h>

#include "windowing/WindowSystem.h"

using namespace platform::windowing;
using namespace platform::windowing::detail;

namespace {

// What one thread's windows must be told after its activation changed.
struct Transition {
    // Either window may be null: nothing was active before, or nothing becomes active.
    // SendActivationMessages skips the null side.
    HWND oldActive = nullptr;
    HWND newActive = nullptr;
    // Set only when the change also cleared the queue's focus; null means that the focus stayed
    // where it was.
    HWND lostFocus = nullptr;
    WORD how = WA_ACTIVE;
};

// Packs the low word with the kind of activation and the high word with the minimized flag:
// WA_ACTIVE for a minimized window gives 0x00010001.
WPARAM ActivateParam(WORD how, HWND window) { return MAKEWPARAM(how, IsIconic(window) ? 1 : 0); }

// Runs on the thread whose activation changed, either directly from Activate or as a task queued
// to it. The old side is told before the new one. Window procedures are called without the lock
// and may destroy windows, so each handle is tested again just before its turn.
void SendActivationMessages(const Transition& transition) {
    if (transition.lostFocus && IsWindow(transition.lostFocus)) {
        CallWindowProcedure(transition.lostFocus, WM_KILLFOCUS, 0, 0);
        DWORD threadId = GetCurrentThreadId();
        TellPresenter([&](Presenter& p) { p.FocusChanged(threadId, nullptr); });
    }
    if (transition.oldActive && IsWindow(transition.oldActive)) {
        CallWindowProcedure(transition.oldActive, WM_NCACTIVATE, FALSE, 0);
        CallWindowProcedure(transition.oldActive, WM_ACTIVATE, ActivateParam(WA_INACTIVE, transition.oldActive),
                            reinterpret_cast<LPARAM>(transition.newActive));
    }
    if (transition.newActive && IsWindow(transition.newActive)) {
        {
            // A later change may have moved the activation on before this thread got here.
            Lock lock(GlobalState().mutex);
            auto queue = FindQueueLocked(GetCurrentThreadId());
            if (!queue || queue->active != transition.newActive) return;
        }
        CallWindowProcedure(transition.newActive, WM_NCACTIVATE, TRUE, 0);
        CallWindowProcedure(transition.newActive, WM_ACTIVATE, ActivateParam(transition.how, transition.newActive),
                            reinterpret_cast<LPARAM>(transition.oldActive));
    }
}

// The focus window, when the focus is inside `root`.
bool FocusInsideLocked(const ThreadQueue& queue, HWND root) {
    // The root itself counts as inside.
    return queue.focus && (queue.focus == root || IsDescendantLocked(root, queue.focus));
}

}  // namespace

namespace platform::windowing::detail {

// Works in two phases. Under the lock it updates the active window, focus and foreground and
// collects a Transition for each affected thread; after the lock is released it tells the
// presenter and sends or queues the messages. Handlers therefore see the new state and can call
// back in. A null `window` deactivates the thread. An unknown thread or window changes nothing.
void Activate(HWND window, DWORD threadId, WORD how) {
    auto& state = GlobalState();
    std::vector<std::pair<DWORD, Transition>> work;
    bool foregroundChanged = false;
    HWND foreground;
    {
        Lock lock(state.mutex);
        auto queue = FindQueueLocked(threadId);
        if (!queue) return;
        if (window && !FindWindowLocked(window)) return;
        if (queue->active != window) {
            Transition transition{queue->active, window, nullptr, how};
            // Focus already inside the new active window is kept. Otherwise it is dropped, and
            // with a null `window` it is dropped in every case.
            if (queue->focus && !(window && FocusInsideLocked(*queue, window))) {
                transition.lostFocus = queue->focus;
                queue->focus = nullptr;
            }
            queue->active = window;
            work.emplace_back(threadId, transition);
        }
        HWND previous = state.foreground;
        if (window) {
            state.foreground = window;
            if (previous && previous != window) {
                auto previousWindow = FindWindowLocked(previous);
                // Only another thread needs a second transition, as this thread's own change is
                // recorded above. If thread A has W1 in the foreground and B activates W2, B gets
                // "null to W2" and A gets "W1 to null" along with its lost focus.
                if (previousWindow && previousWindow->threadId != threadId) {
                    auto previousQueue = FindQueueLocked(previousWindow->threadId);
                    if (previousQueue && previousQueue->active) {
                        Transition lost{previousQueue->active, nullptr, previousQueue->focus, WA_INACTIVE};
                        previousQueue->active = nullptr;
                        previousQueue->focus = nullptr;
                        work.emplace_back(previousWindow->threadId, lost);
                    }
                }
            }
        } else if (!work.empty() && previous == work.front().second.oldActive) {
            // Deactivation clears the foreground only if it was the window just deactivated. A
            // background thread giving up its active window leaves another thread's foreground
            // window alone.
            state.foreground = nullptr;
        }
        foregroundChanged = previous != state.foreground;
        // Copied under the lock, so the presenter can be told after it is released.
        foreground = state.foreground;
    }
    if (foregroundChanged) TellPresenter([&](Presenter& p) { p.ForegroundChanged(foreground); });
    DWORD self = GetCurrentThreadId();
    // Messages for another thread are queued to it, so its window procedures run there. The lambda
    // copies the transition because `work` is gone once this function returns.
    for (auto& [thread, transition] : work) {
        if (thread == self)
            SendActivationMessages(transition);
        else
            QueueTask(thread, [transition] { SendActivationMessages(transition); });
    }
}

// Takes focus and activation away from `window`, passing the activation to its owner where that
// can accept it. Decisions are made under the lock and carried out after it, since Activate takes
// the lock itself.
void ReleaseActivation(HWND window) {
    auto& state = GlobalState();
    HWND lostFocus = nullptr;
    HWND successor = nullptr;
    bool wasActive = false;
    DWORD threadId = 0;
    {
        Lock lock(state.mutex);
        auto record = FindWindowLocked(window);
        if (!record) return;
        threadId = record->threadId;
        auto queue = FindQueueLocked(threadId);
        if (!queue) return;
        if (FocusInsideLocked(*queue, window)) {
            lostFocus = queue->focus;
            // Clearing the focus here means that the later Activate call finds none to drop, so
            // WM_KILLFOCUS is not sent twice.
            queue->focus = nullptr;
        }
        wasActive = queue->active == window;
        if (wasActive) {
            // The owner takes over, as when a dialog goes away.
            auto owner = FindWindowLocked(record->owner);
            // The owner qualifies only if it lives on the same thread and is visible, enabled and
            // not minimized. Otherwise `successor` stays null and the thread ends up with no
            // active window.
            if (owner && owner->threadId == threadId && (owner->style & WS_VISIBLE) &&
                !(owner->style & (WS_DISABLED | WS_MINIMIZE)))
                successor = owner->handle;
        }
    }
    if (lostFocus) {
        Deliver(lostFocus, WM_KILLFOCUS, 0, 0);
        TellPresenter([&](Presenter& p) { p.FocusChanged(threadId, nullptr); });
    }
    if (wasActive) Activate(successor, threadId, WA_ACTIVE);
}

}  // namespace platform::windowing::detail

// Returns whether the window was disabled before the call, not whether the call succeeded. FALSE
// can therefore mean "was enabled" or, with the last error set, "no such window".
BOOL EnableWindow(HWND window, BOOL enable) {
    auto& state = GlobalState();
    bool wasDisabled;
    HWND lostFocus = nullptr;
    DWORD threadId = 0;
    {
        Lock lock(state.mutex);
        auto record = FindWindowLocked(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = (record->style & WS_DISABLED) != 0;
        // Nothing to change, so no messages go out: disabling a disabled window compares true with
        // !FALSE and returns TRUE.
        if (wasDisabled == !enable) return wasDisabled;
        threadId = record->threadId;
        if (enable) {
            record->style &= ~static_cast<DWORD>(WS_DISABLED);
        } else {
            record->style |= WS_DISABLED;
            // A disabled window cannot keep the keyboard.
            auto queue = FindQueueLocked(record->threadId);
            if (queue && FocusInsideLocked(*queue, window)) {
                lostFocus = queue->focus;
                queue->focus = nullptr;
            }
        }
    }
    TellPresenter([&](Presenter& p) { p.WindowEnabled(window, enable != FALSE); });
    // The focus may have been on a child of the disabled window; that child is the one to receive
    // WM_KILLFOCUS.
    if (lostFocus) {
        TellPresenter([&](Presenter& p) { p.FocusChanged(threadId, nullptr); });
        Deliver(lostFocus, WM_KILLFOCUS, 0, 0);
    }
    Deliver(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

// An unknown window reports FALSE, the same as a disabled one.
BOOL IsWindowEnabled(HWND window) noexcept {
    Lock lock(GlobalState().mutex);
    auto record = FindWindowLocked(window);
    return record && !(record->style & WS_DISABLED) ? TRUE : FALSE;
}

// Moves the calling thread's focus and returns the previous focus window. The window's root is
// activated first when needed. A null `window` just removes the focus and leaves the activation
// alone. Null is also the result on failure.
HWND SetFocus(HWND window) {
    auto& state = GlobalState();
    auto queue = CurrentQueue();
    HWND root = nullptr;
    {
        Lock lock(state.mutex);
        if (window) {
            auto record = FindWindowLocked(window);
            if (!record) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (record->threadId != queue->threadId) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            // Refused without setting an error code, unlike the two checks above.
            if (!AcceptsInputLocked(window)) return nullptr;
            root = RootLocked(window);
        }
        // Already focused: no activation and no messages.
        if (queue->focus == window) return window;
    }
    if (root) {
        bool active;
        {
            Lock lock(state.mutex);
            active = queue->active == root;
        }
        if (!active) {
            Activate(root, queue->threadId, WA_ACTIVE);
            Lock lock(state.mutex);
            // The activation messages ran application code, which may have activated something
            // else or destroyed the target. The focus is then not forced onto it.
            if (queue->active != root || !FindWindowLocked(window)) return nullptr;
        }
    }
    HWND previous;
    {
        Lock lock(state.mutex);
        // Read only now, because a WM_ACTIVATE handler may itself have moved the focus. If it
        // already chose this window, there is nothing left to send.
        previous = queue->focus;
        if (previous == window) return previous;
        // Recorded before the messages, so GetFocus called from either handler already returns the
        // new window.
        queue->focus = window;
    }
    DWORD threadId = queue->threadId;
    TellPresenter([&](Presenter& p) { p.FocusChanged(threadId, window); });
    if (previous) CallWindowProcedure(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window) CallWindowProcedure(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND GetFocus() noexcept {
    Lock lock(GlobalState().mutex);
    auto queue = FindQueueLocked(GetCurrentThreadId());
    return queue ? queue->focus : nullptr;
}

// Activates the top-level window that contains `window`, or deactivates the thread when it is
// null. Returns the window that was active before; null can mean failure or that none was active.
HWND SetActiveWindow(HWND window) {
    auto& state = GlobalState();
    auto queue = CurrentQueue();
    HWND root = nullptr, previous;
    {
        Lock lock(state.mutex);
        previous = queue->active;
        if (window) {
            auto record = FindWindowLocked(window);
            if (!record) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            // Only the calling thread's own windows; another thread's are brought forward
            // with SetForegroundWindow.
            if (record->threadId != queue->threadId) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            root = RootLocked(window);
            auto rootRecord = FindWindowLocked(root);
            // A disabled root cannot be activated; this returns null without setting an error
            // code.
            if (!rootRecord || (rootRecord->style & WS_DISABLED)) return nullptr;
        }
    }
    Activate(root, queue->threadId, WA_ACTIVE);
    return previous;
}

// Covers the calling thread only; GetForegroundWindow is the one that looks across threads.
HWND GetActiveWindow() noexcept {
    Lock lock(GlobalState().mutex);
    auto queue = FindQueueLocked(GetCurrentThreadId());
    return queue ? queue->active : nullptr;
}

// Accepts windows of any thread, unlike SetActiveWindow. When the target belongs to another thread
// its messages are only queued, so TRUE does not mean that its window procedure has run yet.
BOOL SetForegroundWindow(HWND window) {
    HWND root;
    DWORD threadId;
    {
        Lock lock(GlobalState().mutex);
        root = RootLocked(window);
        auto record = FindWindowLocked(root);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The root's state decides, not that of the child that was passed in.
        if (record->style & WS_DISABLED) return FALSE;
        threadId = record->threadId;
    }
    Activate(root, threadId, WA_ACTIVE);
    return TRUE;
}

HWND GetForegroundWindow() noexcept {
    Lock lock(GlobalState().mutex);
    return GlobalState().foreground;
}
