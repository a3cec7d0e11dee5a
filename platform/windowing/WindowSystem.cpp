/*
 * Holds the one shared state of the window system, with the lookups, coordinate sums and
 * per-thread queues built on it. A thread gets its queue on its first CurrentQueue call, which
 * also arms a thread-local object whose destructor removes the thread's windows and queue when the
 * thread ends. Functions whose names end in Locked expect the caller to hold the state's mutex,
 * while CurrentQueue and the thread clean-up take it themselves and would deadlock if it were
 * already held. Child windows store positions relative to their parent's client area, so roots,
 * screen positions and input checks come from walking up the parent links.
 */
#include "windowing/WindowSystem.h"

#include <algorithm>
#include <cwctype>

#include <processthreadsapi.h>

#include "kernel/KernelObject.h"

namespace platform::windowing::detail {

namespace {

void DestroyThreadState(DWORD threadId);

// Ends what the thread leaves behind: its windows go away without their procedures being
// called (the thread that would run them is gone), and senders waiting for it get 0.
struct ThreadExit {
    DWORD threadId = 0;
    ~ThreadExit() {
        if (threadId) DestroyThreadState(threadId);
    }
};

thread_local ThreadExit threadExit;

void DestroyThreadState(DWORD threadId) {
    auto& state = GlobalState();
    std::vector<HWND> gone;
    {
        Lock lock(state.mutex);
        auto queue = FindQueueLocked(threadId);
        std::vector<std::shared_ptr<Window>> windows;
        for (auto& [value, window] : state.windows)
            if (window->threadId == threadId) windows.push_back(window);
        // Links to these windows are cut in the windows of other threads too, because those live
        // on and would otherwise keep handles that no longer resolve.
        for (auto& window : windows) {
            if (state.foreground == window->handle) state.foreground = nullptr;
            for (auto& [value, other] : state.windows) {
                if (other->owner == window->handle) other->owner = nullptr;
                if (other->parent == window->handle) other->parent = nullptr;
                std::erase(other->children, window->handle);
            }
            if (window->systemMenu) DestroyMenuLocked(window->systemMenu);
            window->windowClass->windows--;
            gone.push_back(window->handle);
        }
        // The records stay alive through the local `windows` vector until the block ends, so
        // erasing them from the table here destroys none of them early.
        for (HWND handle : gone) state.windows.erase(reinterpret_cast<UINT_PTR>(handle));
        if (queue) {
            // A sender holds its own reference to the message, so it can still read `done` after
            // the queue is cleared.
            for (auto& sent : queue->sent) sent->done = true;
            queue->sent.clear();
            state.queues.erase(threadId);
        }
    }
    WakeWaiters();
    for (HWND handle : gone) TellPresenter([&](Presenter& p) { p.WindowDestroyed(handle); });
}

}  // namespace

State& GlobalState() {
    // Never destroyed: threads that end during process exit still reach it.
    static State* state = new State;
    return *state;
}

std::shared_ptr<Window> FindWindowLocked(HWND window) {
    auto& windows = GlobalState().windows;
    auto found = windows.find(reinterpret_cast<UINT_PTR>(window));
    return found == windows.end() ? nullptr : found->second;
}

std::shared_ptr<ThreadQueue> FindQueueLocked(DWORD threadId) {
    auto& queues = GlobalState().queues;
    auto found = queues.find(threadId);
    return found == queues.end() ? nullptr : found->second;
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
    DWORD threadId = GetCurrentThreadId();
    auto& state = GlobalState();
    Lock lock(state.mutex);
    auto& queue = state.queues[threadId];
    if (!queue) {
        queue = std::make_shared<ThreadQueue>();
        queue->threadId = threadId;
        // Touching the thread-local object here constructs it for this thread, so its destructor
        // runs at thread exit. Threads that never ask for a queue have nothing to clean up.
        threadExit.threadId = threadId;
    }
    return queue;
}

std::wstring FoldClassName(std::wstring_view name) {
    std::wstring folded(name);
    for (auto& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return folded;
}

// A top-level window is its own root. The climb stops at the last window that can be found, and
// only an unknown starting handle gives null.
HWND RootLocked(HWND window) {
    auto current = FindWindowLocked(window);
    while (current && (current->style & WS_CHILD) && current->parent) {
        auto parent = FindWindowLocked(current->parent);
        if (!parent) break;
        current = parent;
    }
    return current ? current->handle : nullptr;
}

// A window does not count as its own descendant, and owners are not followed: the walk ends at the
// first window without WS_CHILD.
bool IsDescendantLocked(HWND ancestor, HWND window) {
    auto current = FindWindowLocked(window);
    while (current && (current->style & WS_CHILD) && current->parent) {
        if (current->parent == ancestor) return true;
        current = FindWindowLocked(current->parent);
    }
    return false;
}

POINT ClientOriginLocked(const Window& window) {
    RECT screen = ScreenRectLocked(window);
    return {screen.left + window.frame.left, screen.top + window.frame.top};
}

// Recurses with ClientOriginLocked up the parent chain. With a top-level window at (100, 100)
// whose frame is 8 left and 31 top, a child at (10, 20) starts at (118, 151) on screen.
RECT ScreenRectLocked(const Window& window) {
    RECT rect = window.rect;
    if ((window.style & WS_CHILD) && window.parent) {
        if (auto parent = FindWindowLocked(window.parent)) {
            POINT origin = ClientOriginLocked(*parent);
            rect.left += origin.x;
            rect.right += origin.x;
            rect.top += origin.y;
            rect.bottom += origin.y;
        }
    }
    return rect;
}

WindowDescription DescribeLocked(const Window& window) {
    WindowDescription description;
    description.window = window.handle;
    description.threadId = window.threadId;
    description.className = window.windowClass->name;
    description.text = window.text;
    description.style = window.style;
    description.exStyle = window.exStyle;
    if (window.style & WS_CHILD)
        description.parent = window.parent;
    else
        description.owner = window.owner;
    description.windowRect = ScreenRectLocked(window);
    // A frame thicker than the window would give a negative size, so both sides stop at 0.
    description.clientRect =
        {0, 0, std::max<LONG>(0, window.rect.right - window.rect.left - window.frame.left - window.frame.right),
         std::max<LONG>(0, window.rect.bottom - window.rect.top - window.frame.top - window.frame.bottom)};
    if (window.style & WS_MINIMIZE) description.clientRect = {};
    description.dpi = window.dpi;
    description.visible = (window.style & WS_VISIBLE) != 0;
    description.enabled = (window.style & WS_DISABLED) == 0;
    description.minimized = (window.style & WS_MINIMIZE) != 0;
    description.maximized = (window.style & WS_MAXIMIZE) != 0;
    return description;
}

// An unknown handle, or a parent that cannot be found on the way up, counts as not accepting
// input.
bool AcceptsInputLocked(HWND handle) {
    auto window = FindWindowLocked(handle);
    while (window) {
        if (window->style & WS_DISABLED) return false;
        if (!(window->style & WS_CHILD) || !window->parent) return true;
        window = FindWindowLocked(window->parent);
    }
    return false;
}

void WakeWaiters() { NotifyWaiters(); }

void MarkArrival(ThreadQueue& queue, DWORD bits) { queue.newBits |= bits; }

}  // namespace platform::windowing::detail
