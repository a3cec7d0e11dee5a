// Per-thread message queues: sending, posting, retrieval, waiting, timers.
#include <algorithm>
#include <cwctype>

#include <errhandlingapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>

#include "kernel/Clock.h"
#include "kernel/KernelObject.h"
#include "kernel/SwallowedFailure.h"
#include "windowing/WindowSystem.h"

using namespace platform;
using namespace platform::windowing;
using namespace platform::windowing::detail;

namespace platform::windowing::detail {

namespace {

constexpr UINT MinimumTimerElapse = 10;
constexpr DWORD PostedBits = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;

// Gives the queue status bit for an input message. WM_MOUSEMOVE has the same value as
// WM_MOUSEFIRST, so it must be tested before the mouse range or moves would count as buttons.
DWORD InputBits(UINT message) {
    if (message >= WM_KEYFIRST && message <= WM_KEYLAST) return QS_KEY;
    if (message == WM_MOUSEMOVE) return QS_MOUSEMOVE;
    if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) return QS_MOUSEBUTTON;
    return PostedBits;
}

// Both bounds zero means no filter. Otherwise the range includes both ends.
bool InRange(UINT message, UINT low, UINT high) {
    if (low == 0 && high == 0) return true;
    return message >= low && message <= high;
}

// The window filter of GetMessageW/PeekMessageW: none, thread messages only ((HWND)-1), or a
// window with its children.
bool MatchesWindow(HWND filter, HWND window) {
    if (!filter) return true;
    if (filter == reinterpret_cast<HWND>(-1)) return window == nullptr;
    return window == filter || IsDescendantLocked(filter, window);
}

enum class MatchKind { None, Posted, Quit, Paint, Timer };

// `index` points into `posted` for Posted and into `timers` for Timer, and `window` is set for
// Paint alone. A match holds only while the lock under which it was found is kept, since either
// list may change afterwards.
struct Match {
    MatchKind kind = MatchKind::None;
    std::size_t index = 0;
    HWND window = nullptr;
};

// What the next retrieval would return, in the system's order: posted messages and input in
// arrival order, then the quit message, then painting, then timers.
Match FindMatchLocked(ThreadQueue& queue, HWND filter, UINT low, UINT high, std::uint64_t now) {
    auto& state = GlobalState();
    for (std::size_t i = 0; i < queue.posted.size(); ++i) {
        const MSG& msg = queue.posted[i].msg;
        if (msg.hwnd && !FindWindowLocked(msg.hwnd)) continue;  // for a window now destroyed
        if (MatchesWindow(filter, msg.hwnd) && InRange(msg.message, low, high)) return {MatchKind::Posted, i};
    }
    // The quit message ignores both the window and the message filter, but waits until no posted
    // message matches them.
    if (queue.quitPending) return {MatchKind::Quit};
    if (InRange(WM_PAINT, low, high)) {
        // Paint messages are not stored. They are derived from the state of each visible window of
        // this thread, so painting comes up only when nothing posted matches and no quit is
        // pending.
        for (auto& [value, window] : state.windows) {
            if (window->threadId == queue.threadId && window->needsPaint && (window->style & WS_VISIBLE) &&
                MatchesWindow(filter, window->handle))
                return {MatchKind::Paint, 0, window->handle};
        }
    }
    if (InRange(WM_TIMER, low, high)) {
        for (std::size_t i = 0; i < queue.timers.size(); ++i) {
            const Timer& timer = queue.timers[i];
            // The first due timer in list order wins, even if a later one has been due for longer.
            if (timer.due <= now && MatchesWindow(filter, timer.window)) return {MatchKind::Timer, i};
        }
    }
    return {};
}

// Gives NoDeadline when the queue has no timers. The result may lie in the past when a timer is
// already due.
std::uint64_t NextTimerDueLocked(const ThreadQueue& queue) {
    std::uint64_t next = NoDeadline;
    for (const Timer& timer : queue.timers) next = std::min(next, timer.due);
    return next;
}

// Messages left for windows that are gone are dropped as the queue reaches them.
void DropDeadPostedLocked(ThreadQueue& queue) {
    while (!queue.posted.empty() && queue.posted.front().msg.hwnd && !FindWindowLocked(queue.posted.front().msg.hwnd))
        queue.posted.pop_front();
}

// Runs every message sent to this thread by other threads (and queued tasks).
void ProcessSentMessages(ThreadQueue& queue) {
    auto& state = GlobalState();
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            Lock lock(state.mutex);
            if (queue.sent.empty()) return;
            // The message leaves the queue before it runs, and it runs without the lock. A
            // procedure that sends or retrieves messages can therefore enter this loop again and
            // carry on with the rest without running this one twice.
            sent = std::move(queue.sent.front());
            queue.sent.pop_front();
        }
        std::exception_ptr error;
        LRESULT result = 0;
        try {
            if (sent->task)
                sent->task();
            else
                result = CallWindowProcedure(sent->window, sent->message, sent->wParam, sent->lParam);
        } catch (...) {
            // The exception is held back so that `done` is still set below and a waiting sender is
            // released. AwaitReply then throws it again on the sender's thread.
            error = std::current_exception();
        }
        {
            Lock lock(state.mutex);
            // The result and the error must be stored before `done` is set, because the sender
            // reads both without the lock once it has seen `done`.
            sent->result = result;
            if (!sent->notify) sent->error = error;
            sent->done = true;
        }
        WakeWaiters();
        // Nobody waits for a notification: its failure leaves through the receiver's call.
        if (sent->notify && error) std::rethrow_exception(error);
    }
}

// Side effects of input as it is taken from the queue, on the receiving thread. False when
// the message is eaten.
bool ApplyInput(ThreadQueue& queue, const MSG& msg) {
    auto& state = GlobalState();
    switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        Lock lock(state.mutex);
        // Bit 0x80 means held down and bit 0x01 is the toggle, which flips on a fresh press but
        // not on a repeat. From 0x00 a press gives 0x81, a repeat leaves 0x81, the release gives
        // 0x01 and the next press gives 0x80.
        BYTE& key = queue.keyState[msg.wParam & 0xFF];
        if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
            if (!(key & 0x80)) key ^= 0x01;
            key |= 0x80;
        } else {
            key &= static_cast<BYTE>(~0x80);
        }
        return true;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
        HWND root;
        bool active;
        {
            Lock lock(state.mutex);
            root = RootLocked(msg.hwnd);
            // The window was destroyed after the click was matched, so the click is dropped.
            if (!root) return false;
            active = queue.active == root && state.foreground == root;
        }
        if (active) return true;
        // A click outside the active foreground window first asks the window whether to activate.
        // The answer decides two separate things: whether the root is activated, and whether the
        // click is delivered or eaten. The lock is released by now because the window procedure
        // runs inside this call.
        LRESULT answer = SendMessageW(msg.hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root),
                                      MAKELPARAM(HTCLIENT, msg.message));
        if (answer != MA_NOACTIVATE && answer != MA_NOACTIVATEANDEAT) Activate(root, queue.threadId, WA_CLICKACTIVE);
        return answer != MA_ACTIVATEANDEAT && answer != MA_NOACTIVATEANDEAT;
    }
    default: return true;
    }
}

// One attempt to take a message; false when nothing matches.
bool Retrieve(ThreadQueue& queue, MSG* out, HWND filter, UINT low, UINT high, bool remove) {
    auto& state = GlobalState();
    for (;;) {
        // Messages from other threads run before each look at the queue, whatever the filter, and
        // even when nothing is then found to return.
        ProcessSentMessages(queue);
        QueuedMessage taken;
        {
            Lock lock(state.mutex);
            // Any look at the queue makes its present contents old, including a look that finds
            // nothing. MsgWaitForMultipleObjectsEx relies on this to tell new arrivals from
            // messages the thread has already passed over.
            queue.newBits = 0;
            std::uint64_t now = CurrentClock().Now();
            Match match = FindMatchLocked(queue, filter, low, high, now);
            switch (match.kind) {
            case MatchKind::None: return false;
            case MatchKind::Posted:
                // The copy and the erase must come before the dead messages are dropped, since
                // dropping from the front shifts the positions and `match.index` would then point
                // at another message.
                taken = queue.posted[match.index];
                if (remove) queue.posted.erase(queue.posted.begin() + static_cast<std::ptrdiff_t>(match.index));
                DropDeadPostedLocked(queue);
                break;
            case MatchKind::Quit:
                taken.msg = {nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0};
                // A peek that does not remove leaves the flag set, so the quit message is reported
                // again by the next look.
                if (remove) queue.quitPending = false;
                break;
            // Nothing is cleared here even when removing. The window keeps yielding WM_PAINT for
            // as long as its `needsPaint` stays set.
            case MatchKind::Paint: taken.msg = {match.window, WM_PAINT, 0, 0}; break;
            case MatchKind::Timer: {
                Timer& timer = queue.timers[match.index];
                taken.msg = {timer.window, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.procedure)};
                // The next tick counts from now and not from the old due time, so missed ticks
                // collapse into one. A 10 ms timer due at 100 and taken at 135 gives one message
                // and is next due at 145.
                if (remove) timer.due = now + timer.elapse;
                break;
            }
            }
            // The time stamp is that of the retrieval, not of the posting, cut to 32 bits.
            taken.msg.time = static_cast<DWORD>(now);
        }
        // Key state and activation change only when input is really removed, so peeking at a key
        // press and then taking it counts as one press. An eaten click is already off the queue,
        // and the loop looks for the next message.
        if (remove && taken.input && !ApplyInput(queue, taken.msg)) continue;
        *out = taken.msg;
        return true;
    }
}

// A message sent by another thread counts as work whatever the filter says, because it has to be
// run even if the caller's own wait then goes on.
bool HasWorkLocked(ThreadQueue& queue, HWND filter, UINT low, UINT high) {
    if (!queue.sent.empty()) return true;
    return FindMatchLocked(queue, filter, low, high, CurrentClock().Now()).kind != MatchKind::None;
}

bool ValidFilter(HWND filter) {
    if (!filter || filter == reinterpret_cast<HWND>(-1)) return true;
    Lock lock(GlobalState().mutex);
    auto window = FindWindowLocked(filter);
    // A thread may filter only on its own windows, as another thread's messages are in a different
    // queue.
    if (!window || window->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

// Waits until the queue may have something for the filter or another thread sent a message.
void WaitForWork(ThreadQueue& queue, HWND filter, UINT low, UINT high) {
    auto& state = GlobalState();
    std::uint64_t deadline;
    {
        Lock lock(state.mutex);
        // The wait ends at the earliest timer at the latest. Returning is therefore no promise
        // that a message is there, and GetMessageW calls Retrieve again each time.
        deadline = NextTimerDueLocked(queue);
    }
    WaitForObjects({}, false, deadline, [&] {
        Lock lock(state.mutex);
        return HasWorkLocked(queue, filter, low, high);
    });
}

// The caller holds the lock and must call WakeWaiters after releasing it, or a sleeping receiver
// may not notice the message.
std::shared_ptr<SentMessage> QueueSentLocked(ThreadQueue& target, std::shared_ptr<SentMessage> sent) {
    target.sent.push_back(sent);
    MarkArrival(target, QS_SENDMESSAGE);
    return sent;
}

// Waits for another thread to finish `sent`, handling what is sent to this thread meanwhile.
void AwaitReply(const std::shared_ptr<SentMessage>& sent) {
    auto& state = GlobalState();
    // The waiting thread goes on answering messages sent to it, without which two threads sending
    // to each other would both hang. If A sends to B and B's procedure sends back to A, A wakes,
    // answers B, and waits again until B is done.
    auto queue = CurrentQueue();
    for (;;) {
        WaitForObjects({}, false, NoDeadline, [&] {
            Lock lock(state.mutex);
            return sent->done || !queue->sent.empty();
        });
        {
            Lock lock(state.mutex);
            if (sent->done) break;
        }
        ProcessSentMessages(*queue);
    }
    if (sent->error) std::rethrow_exception(sent->error);
}

// Takes a copy of the handles so that a broadcast can call window procedures without the lock. A
// window destroyed before its turn is looked up again by the send and simply fails there.
std::vector<HWND> TopLevelWindows() {
    auto& state = GlobalState();
    Lock lock(state.mutex);
    std::vector<HWND> result;
    for (auto& [value, window] : state.windows)
        if (!(window->style & WS_CHILD)) result.push_back(window->handle);
    return result;
}

}  // namespace

// Only the lookup is done under the lock. The procedure runs without it, since it may create
// windows, send messages or take long, and other threads need the lock meanwhile.
LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC procedure;
    {
        Lock lock(GlobalState().mutex);
        auto found = FindWindowLocked(window);
        if (!found) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        procedure = found->procedure;
    }
    if (!procedure) return DefWindowProcW(window, message, wParam, lParam);
    return procedure(window, message, wParam, lParam);
}

// Tasks share the list of sent messages, so they run in order with them the next time the thread
// handles its queue. Nobody waits for the task, and an exception from it comes out of the
// receiving thread's own message call. False means that the thread has no queue and the task will
// not run.
bool QueueTask(DWORD threadId, std::function<void()> task) {
    auto& state = GlobalState();
    {
        Lock lock(state.mutex);
        auto queue = FindQueueLocked(threadId);
        if (!queue) return false;
        auto sent = std::make_shared<SentMessage>();
        sent->task = std::move(task);
        sent->notify = true;
        QueueSentLocked(*queue, std::move(sent));
    }
    WakeWaiters();
    return true;
}

// On the window's own thread the procedure has run by the time this returns, and its answer is
// passed back. For another thread the message is only queued and the result is 0, so callers can't
// rely on the answer.
LRESULT Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD threadId;
    {
        Lock lock(GlobalState().mutex);
        auto found = FindWindowLocked(window);
        if (!found) return 0;
        threadId = found->threadId;
    }
    if (threadId == GetCurrentThreadId()) return CallWindowProcedure(window, message, wParam, lParam);
    SendNotifyMessageW(window, message, wParam, lParam);
    return 0;
}

// The task runs at once on the window's own thread and later on any other, so it must own whatever
// it captures. If the window is gone it is dropped without notice.
void RunOnWindowThread(HWND window, std::function<void()> task) {
    DWORD threadId;
    {
        Lock lock(GlobalState().mutex);
        auto found = FindWindowLocked(window);
        if (!found) return;
        threadId = found->threadId;
    }
    if (threadId == GetCurrentThreadId())
        task();
    else
        QueueTask(threadId, std::move(task));
}

bool RunOnWindowThreadAndWait(HWND window, const std::function<void()>& task) {
    auto& state = GlobalState();
    std::shared_ptr<SentMessage> sent;
    {
        // The lookup and the queuing happen under one lock, so the window can't vanish in between.
        // False means the task did not run, because either the window or its thread's queue is
        // gone.
        Lock lock(state.mutex);
        auto found = FindWindowLocked(window);
        if (!found) return false;
        if (found->threadId != GetCurrentThreadId()) {
            auto queue = FindQueueLocked(found->threadId);
            if (!queue) return false;
            sent = std::make_shared<SentMessage>();
            sent->task = task;
            QueueSentLocked(*queue, sent);
        }
    }
    // On the window's own thread the task is called directly, as queuing it and waiting would mean
    // waiting for oneself.
    if (!sent) {
        task();
        return true;
    }
    CurrentQueue();  // so that the receiver can send back to us
    WakeWaiters();
    AwaitReply(sent);
    return true;
}

bool PostInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& state = GlobalState();
    {
        Lock lock(state.mutex);
        auto found = FindWindowLocked(window);
        if (!found) return false;
        auto queue = FindQueueLocked(found->threadId);
        if (!queue) return false;
        QueuedMessage queued;
        queued.msg = {window, message, wParam, lParam};
        // The flag makes Retrieve apply the key state and activation effects, and makes the status
        // bits follow the kind of input. The same message posted with PostMessageW has neither
        // effect.
        queued.input = true;
        queue->posted.push_back(queued);
        MarkArrival(*queue, InputBits(message));
    }
    WakeWaiters();
    return true;
}

}  // namespace platform::windowing::detail

// ---- Win32 calls ----

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!procedure) return 0;
    return procedure(window, message, wParam, lParam);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == HWND_BROADCAST) {
        // Each window answers before the next is asked, so pointers in lParam stay valid.
        for (HWND target : TopLevelWindows()) SendMessageW(target, message, wParam, lParam);
        return 0;
    }
    auto& state = GlobalState();
    std::shared_ptr<SentMessage> sent;
    {
        Lock lock(state.mutex);
        auto found = FindWindowLocked(window);
        if (!found) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A window of this thread is called directly below. For any other, the message is queued
        // and this thread blocks until the receiver has handled it. An exception in the receiver's
        // procedure is thrown again here.
        if (found->threadId != GetCurrentThreadId()) {
            auto queue = FindQueueLocked(found->threadId);
            if (!queue) return 0;
            sent = std::make_shared<SentMessage>();
            *sent = SentMessage{window, message, wParam, lParam};
            QueueSentLocked(*queue, sent);
        }
    }
    if (!sent) return CallWindowProcedure(window, message, wParam, lParam);
    CurrentQueue();
    WakeWaiters();
    AwaitReply(sent);
    return sent->result;
}

BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == HWND_BROADCAST) {
        for (HWND target : TopLevelWindows()) SendNotifyMessageW(target, message, wParam, lParam);
        return TRUE;
    }
    auto& state = GlobalState();
    {
        Lock lock(state.mutex);
        auto found = FindWindowLocked(window);
        if (!found) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The call returns without waiting only for a window of another thread. For a window of
        // this thread the procedure runs before the return.
        if (found->threadId != GetCurrentThreadId()) {
            auto queue = FindQueueLocked(found->threadId);
            if (!queue) return FALSE;
            auto sent = std::make_shared<SentMessage>();
            *sent = SentMessage{window, message, wParam, lParam};
            sent->notify = true;
            QueueSentLocked(*queue, std::move(sent));
            // The lock is released first so that the threads woken next don't stop at once on the
            // mutex.
            lock.unlock();
            WakeWaiters();
            return TRUE;
        }
    }
    CallWindowProcedure(window, message, wParam, lParam);
    return TRUE;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    // Without a window the message goes to the calling thread itself, with a null `hwnd`.
    if (!window) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
    auto& state = GlobalState();
    try {
        Lock lock(state.mutex);
        if (window == HWND_BROADCAST) {
            for (auto& [value, target] : state.windows) {
                if (target->style & WS_CHILD) continue;
                if (auto queue = FindQueueLocked(target->threadId)) {
                    // Each top-level window gets its own copy carrying its own handle, so a thread
                    // with three such windows receives three messages.
                    queue->posted.push_back({MSG{target->handle, message, wParam, lParam}});
                    MarkArrival(*queue, PostedBits);
                }
            }
        } else {
            auto found = FindWindowLocked(window);
            if (!found) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            auto queue = FindQueueLocked(found->threadId);
            if (!queue) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            queue->posted.push_back({MSG{window, message, wParam, lParam}});
            MarkArrival(*queue, PostedBits);
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    WakeWaiters();
    return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    auto& state = GlobalState();
    // Makes sure that the calling thread has a queue, so that posting to itself works before its
    // first retrieval. Another thread without a queue is refused below.
    if (threadId == GetCurrentThreadId()) CurrentQueue();
    try {
        Lock lock(state.mutex);
        auto queue = FindQueueLocked(threadId);
        if (!queue) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        queue->posted.push_back({MSG{nullptr, message, wParam, lParam}});
        MarkArrival(*queue, PostedBits);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    WakeWaiters();
    return TRUE;
}

void PostQuitMessage(int exitCode) noexcept {
    auto queue = CurrentQueue();
    {
        Lock lock(GlobalState().mutex);
        // The quit request is a flag and not an entry in the queue. Messages already posted are
        // still delivered first, and calling this twice gives one WM_QUIT with the later exit
        // code.
        queue->quitPending = true;
        queue->quitCode = exitCode;
        MarkArrival(*queue, PostedBits);
    }
    WakeWaiters();
}

BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // An error gives -1, which counts as true. A loop that tests only for nonzero would go on
        // with a message that was never filled in.
        return -1;
    }
    if (!ValidFilter(window)) return -1;
    auto queue = CurrentQueue();
    while (!Retrieve(*queue, message, window, filterMin, filterMax, true))
        WaitForWork(*queue, window, filterMin, filterMax);
    // Any WM_QUIT gives FALSE, including one posted as an ordinary message.
    return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ValidFilter(window)) return FALSE;
    auto queue = CurrentQueue();
    // Never waits for a message, but sent messages and queued tasks run inside this call even when
    // it returns FALSE.
    return Retrieve(*queue, message, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WaitMessage() {
    auto queue = CurrentQueue();
    auto& state = GlobalState();
    {
        Lock lock(state.mutex);
        // Something has arrived since the last look, so there is no need to wait.
        if (queue->newBits) return TRUE;
    }
    WaitForWork(*queue, nullptr, 0, 0);
    // The wait may have ended because of a sent message, which is run here. The caller can thus be
    // told to look and find nothing to retrieve.
    ProcessSentMessages(*queue);
    return TRUE;
}

BOOL TranslateMessage(const MSG* message) noexcept {
    if (!message) return FALSE;
    UINT kind = message->message;
    if (kind != WM_KEYDOWN && kind != WM_SYSKEYDOWN && kind != WM_KEYUP && kind != WM_SYSKEYUP) return FALSE;
    // A release yields no character but still counts as translated, as does a press of a key that
    // has none.
    if (kind == WM_KEYUP || kind == WM_SYSKEYUP) return TRUE;
    UINT key = static_cast<UINT>(message->wParam);
    // The shift and control state is that of the messages taken so far, which matches the moment
    // of this press even if later releases are already queued.
    bool shift = GetKeyState(VK_SHIFT) < 0;
    bool control = GetKeyState(VK_CONTROL) < 0;
    wchar_t character = 0;
    if (key >= 'A' && key <= 'Z') {
        // Ctrl with a letter gives the control characters 1 to 26, so Ctrl+C becomes 3. Shift
        // makes no difference then.
        if (control)
            character = static_cast<wchar_t>(key - 'A' + 1);
        else
            character = static_cast<wchar_t>(shift ? key : std::towlower(static_cast<wint_t>(key)));
    } else if (key >= '0' && key <= '9' && !control) {
        character = static_cast<wchar_t>(key);
    } else if (key == VK_SPACE || key == VK_RETURN || key == VK_TAB || key == VK_ESCAPE || key == VK_BACK) {
        character = key == VK_RETURN ? L'\r' : static_cast<wchar_t>(key);
    }
    if (!character) return TRUE;
    auto& state = GlobalState();
    try {
        Lock lock(state.mutex);
        auto queue = FindQueueLocked(GetCurrentThreadId());
        if (!queue) return TRUE;
        // The character comes next, before anything else in the queue.
        queue->posted.push_front(
            {MSG{message->hwnd, kind == WM_SYSKEYDOWN ? static_cast<UINT>(WM_SYSCHAR) : static_cast<UINT>(WM_CHAR),
                 static_cast<WPARAM>(character), message->lParam}});
        MarkArrival(*queue, PostedBits);
    } catch (...) {
        // The character is lost, but the key message itself stays valid, and nothing may be thrown
        // out of this noexcept function.
        platform::TraceSwallowed("queuing the character of a key");
    }
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* message) {
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A timer with a procedure bypasses the window, so it also works for timers that have none.
    if (message->message == WM_TIMER && message->lParam) {
        auto procedure = reinterpret_cast<TIMERPROC>(message->lParam);
        procedure(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
        return 0;
    }
    // Thread messages have no window to go to. The message loop must handle them itself before
    // dispatching.
    if (!message->hwnd) return 0;
    {
        Lock lock(GlobalState().mutex);
        auto found = FindWindowLocked(message->hwnd);
        if (!found) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A window procedure runs only on the thread that owns the window, so a message taken on
        // one thread can't be dispatched on another.
        if (found->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
    }
    return CallWindowProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

namespace {

// Works out from scratch what is in the queue now, whether or not the thread has already looked at
// it. Messages for destroyed windows are left out, since they can never be retrieved.
DWORD CurrentBitsLocked(ThreadQueue& queue) {
    DWORD bits = 0;
    for (auto& queued : queue.posted) {
        if (queued.msg.hwnd && !FindWindowLocked(queued.msg.hwnd)) continue;
        bits |= queued.input ? InputBits(queued.msg.message) : PostedBits;
    }
    if (queue.quitPending) bits |= PostedBits;
    if (!queue.sent.empty()) bits |= QS_SENDMESSAGE;
    std::uint64_t now = CurrentClock().Now();
    for (auto& timer : queue.timers)
        if (timer.due <= now) bits |= QS_TIMER;
    for (auto& [value, window] : GlobalState().windows)
        if (window->threadId == queue.threadId && window->needsPaint && (window->style & WS_VISIBLE)) bits |= QS_PAINT;
    return bits;
}

}  // namespace

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) noexcept {
    // One place of the 64 is kept for the queue itself, so at most 63 handles are allowed.
    if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    try {
        std::vector<std::shared_ptr<KernelObject>> objects;
        if (!LookupWaitObjects({handles, count}, objects)) return WAIT_FAILED;
        auto queue = CurrentQueue();
        auto& state = GlobalState();
        std::uint64_t deadline = DeadlineAfter(milliseconds);
        bool inputAvailable = (flags & MWMO_INPUTAVAILABLE) != 0;
        auto ready = [&] {
            Lock lock(state.mutex);
            DWORD current = CurrentBitsLocked(*queue);
            // Posted messages and input wake the wait only when new since the thread last looked
            // at its queue, unless the caller asks for whatever is there; messages sent by other
            // threads, due timers and painting always do.
            DWORD persistent = QS_SENDMESSAGE | QS_TIMER | QS_PAINT;
            // If a message was peeked at but left in place, `newBits` is clear and the wait sleeps
            // on despite it. With MWMO_INPUTAVAILABLE the same message ends the wait at once.
            DWORD bits = inputAvailable ? current : (current & (queue->newBits | persistent));
            return (bits & wakeMask) != 0;
        };
        for (;;) {
            std::uint64_t wakeAt = deadline;
            {
                Lock lock(state.mutex);
                // A timer coming due signals nothing by itself, so the wait must be cut short for
                // it. This matters only when the caller asked for QS_TIMER.
                if (wakeMask & QS_TIMER) wakeAt = std::min(wakeAt, NextTimerDueLocked(*queue));
            }
            int result = WaitForObjects(objects, (flags & MWMO_WAITALL) != 0, wakeAt, ready);
            if (result >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(result);
            // Waking without a result may only mean that a timer's time was reached, so the loop
            // goes round again with a new wake time. Only the caller's own deadline is a timeout.
            if (deadline != NoDeadline && CurrentClock().Now() >= deadline) return WAIT_TIMEOUT;
        }
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
    }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) noexcept {
    return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

DWORD GetQueueStatus(UINT flags) noexcept {
    auto queue = CurrentQueue();
    Lock lock(GlobalState().mutex);
    DWORD current = CurrentBitsLocked(*queue) & flags;
    DWORD fresh = queue->newBits & flags;
    // All the new bits are cleared, including those outside `flags`. The high word tells what is
    // in the queue and the low word what arrived since the last look, so one fresh posted message
    // asked for with QS_POSTMESSAGE gives 0x00080008.
    queue->newBits = 0;
    return (current << 16) | fresh;
}

SHORT GetKeyState(int virtualKey) noexcept {
    Lock lock(GlobalState().mutex);
    auto queue = FindQueueLocked(GetCurrentThreadId());
    if (!queue) return 0;
    BYTE key = queue->keyState[virtualKey & 0xFF];
    // The high bit makes the result negative while the key is down, which is what TranslateMessage
    // tests. The state follows the input this thread has taken from its queue, and is 0 for a
    // thread without one.
    SHORT result = (key & 0x80) ? static_cast<SHORT>(0x8000) : 0;
    return static_cast<SHORT>(result | (key & 0x01));
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) noexcept {
    try {
        auto queue = CurrentQueue();
        Lock lock(GlobalState().mutex);
        if (window) {
            auto found = FindWindowLocked(window);
            if (!found) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            // Timers live in the queue of the calling thread, so a window of another thread can't
            // be given one.
            if (found->threadId != queue->threadId) {
                SetLastError(ERROR_ACCESS_DENIED);
                return 0;
            }
        }
        // Very short intervals are raised to 10 ms, so an `elapse` of 0 does not leave a timer
        // that is permanently due.
        elapse = std::clamp<UINT>(elapse, MinimumTimerElapse, 0x7FFFFFFF);
        std::uint64_t due = CurrentClock().Now() + elapse;
        auto existing = std::find_if(queue->timers.begin(), queue->timers.end(), [&](const Timer& timer) {
            // Setting a timer again under the same window and id restarts it instead of adding a
            // second. Without a window, an id of 0 matches nothing and asks for a new timer.
            return timer.window == window && timer.id == id && (window || id != 0);
        });
        if (existing != queue->timers.end()) {
            existing->elapse = elapse;
            existing->procedure = procedure;
            existing->due = due;
            return window ? (id ? id : 1) : id;
        }
        // The id given for a new timer without a window is ignored. The caller must keep the
        // returned one to change or stop the timer.
        if (!window) id = 0x7FF0 + queue->nextThreadTimer++;
        queue->timers.push_back({window, id, elapse, procedure, due});
        MarkArrival(*queue, 0);
        return window ? (id ? id : 1) : id;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

BOOL KillTimer(HWND window, UINT_PTR id) noexcept {
    Lock lock(GlobalState().mutex);
    auto queue = FindQueueLocked(GetCurrentThreadId());
    if (!queue) return FALSE;
    // Only timers of the calling thread are found. WM_TIMER is made at retrieval and not stored,
    // so none is left waiting from a removed timer.
    auto removed = std::erase_if(queue->timers,
                                 [&](const Timer& timer) { return timer.window == window && timer.id == id; });
    return removed ? TRUE : FALSE;
}
