// Posting, sending across threads, retrieval order and filters, nested loops, quit codes,
// timers and waiting for objects and messages together.
#include <atomic>
#include <map>
#include <thread>

#include <handleapi.h>
#include <synchapi.h>

#include "WindowTestSupport.h"

using namespace windowing_test;

namespace {

// These tests check in which order a thread gets posted, sent, timer and quit messages, and what
// wakes it while it waits. Some work on the test's own queue, and others use WindowThread, which
// runs a loop beside the test so that messages cross threads. Behaviours record what reaches a
// window, and their handlers can supply the answer to a message. Timer tests use a manual clock,
// so time passes only when a test advances it. Data shared with a second thread is read after a
// join, or is atomic or locked.
class MessageQueue : public WindowingTest {};

// Runs a message loop on its own thread with one window; the loop ends with the window.
class WindowThread {
public:
    // Returns only when the window exists, so Window and ThreadId can be used at once.
    explicit WindowThread(std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> handle = {}) {
        // Set before the thread starts, so the handler is in place for the first message the
        // window gets.
        behaviour_.handle = std::move(handle);
        thread_ = std::thread([this] {
            HWND window = CreateTestWindow(&behaviour_);
            {
                // The handle and the thread id are written under one lock, so the waiting
                // constructor sees both or neither.
                std::lock_guard lock(mutex_);
                window_ = window;
                threadId_ = GetCurrentThreadId();
            }
            ready_.notify_all();
            MSG msg;
            // The comparison with 0 ends the loop on failure as well, as GetMessageW then returns
            // -1, which would count as true.
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            exitCode_ = static_cast<int>(msg.wParam);
            // After Stop the window is still there, and only the thread that made it may destroy
            // it.
            if (IsWindow(window)) DestroyWindow(window);
        });
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting, so nothing is lost if the thread signals first.
        ready_.wait(lock, [this] { return window_ != nullptr; });
    }
    // A std::thread that is still joinable when destroyed ends the program, so the destructor
    // stops the loop first.
    ~WindowThread() { Stop(); }
    // Posts the quit to the thread, waits for it to end and returns the code its loop received. A
    // later call finds nothing to join and returns the same code, so the destructor may follow an
    // explicit Stop.
    int Stop(int code = 0) {
        if (thread_.joinable()) {
            PostThreadMessageW(threadId_, WM_QUIT, static_cast<WPARAM>(code), 0);
            thread_.join();
        }
        return exitCode_;
    }
    HWND Window() const { return window_; }
    DWORD ThreadId() const { return threadId_; }
    Behaviour& Received() { return behaviour_; }

private:
    Behaviour behaviour_;
    std::mutex mutex_;
    std::condition_variable ready_;
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
    // Stays -1 until the loop has ended; Stop reads it after the join, so it needs no lock.
    int exitCode_ = -1;
    std::thread thread_;
};

TEST_F(MessageQueue, PostedMessagesComeInOrderThenQuitWithItsCode) {
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    // Asked for first but delivered last: the quit is held back until the posted messages have
    // been taken.
    PostQuitMessage(3);
    for (int i = 0; i < 3; ++i) PostMessageW(window, WM_APP, static_cast<WPARAM>(i), 0);
    // A message posted to the thread has no window, yet keeps its place behind those posted to the
    // window.
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 9, 0);
    MSG msg;
    std::vector<std::pair<UINT, WPARAM>> seen;
    while (GetMessageW(&msg, nullptr, 0, 0)) seen.emplace_back(msg.message, msg.wParam);
    std::vector<std::pair<UINT, WPARAM>> expected{{WM_APP, 0}, {WM_APP, 1}, {WM_APP, 2}, {WM_APP + 1, 9}};
    EXPECT_EQ(seen, expected) << "the quit message waits until the posted messages are gone";
    // The loop ends when GetMessageW takes the quit and returns 0; msg then still holds the quit
    // message with its code.
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "one quit, taken once";
}

TEST_F(MessageQueue, PeekWithoutRemovingAndFilters) {
    auto& behaviour = MakeBehaviour();
    HWND first = CreateTestWindow(&behaviour);
    HWND second = CreateTestWindow(&behaviour);
    PostMessageW(first, WM_APP, 1, 0);
    PostMessageW(second, WM_APP + 5, 2, 0);
    MSG msg;
    // PM_NOREMOVE leaves the message in the queue, which is why it can be taken further down.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.hwnd, first);
    // The filter by window reaches past the older message for the first window and leaves it where
    // it is.
    ASSERT_TRUE(PeekMessageW(&msg, second, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 5));
    // Only WM_APP is left, just below this range, so nothing matches although the queue is not
    // empty.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_APP + 1, WM_APP + 9, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, first);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // A false result can mean an empty queue or a bad window; the last error tells them apart.
    EXPECT_FALSE(PeekMessageW(&msg, reinterpret_cast<HWND>(0x1234), 0, 0, PM_REMOVE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(MessageQueue, MessagesForDestroyedWindowsAreDropped) {
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    PostMessageW(window, WM_APP, 0, 0);
    // Takes the waiting message away with the window, so the peek below finds an empty queue.
    DestroyWindow(window);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessageW(window, WM_APP, 0, 0));
    EXPECT_FALSE(PostThreadMessageW(0x7FFFFFFF, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(MessageQueue, ManySendersPostEachMessageOnceInSenderOrder) {
    constexpr int senders = 8;
    constexpr int perSender = 500;
    std::mutex mutex;
    // The sender's number is the key and its messages are kept as they arrive, so order is checked
    // for each sender and not between senders.
    std::map<WPARAM, std::vector<LPARAM>> received;
    // Declared after the lock and the map its handler uses, so on any way out its thread is joined
    // before they are destroyed.
    WindowThread receiver([&](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (message == WM_APP) {
            std::lock_guard lock(mutex);
            received[wParam].push_back(lParam);
        }
        return std::nullopt;
    });
    std::vector<std::thread> threads;
    // The number is captured by value, since the loop changes it while the threads are running.
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&, s] {
            for (int i = 0; i < perSender; ++i)
                ASSERT_TRUE(PostMessageW(receiver.Window(), WM_APP, static_cast<WPARAM>(s), i));
        });
    for (auto& thread : threads) thread.join();
    // Sent after every post: when it returns, everything posted before it has been handled.
    PostMessageW(receiver.Window(), WM_APP + 1, 0, 0);
    while (receiver.Received().Of(WM_APP + 1).empty()) std::this_thread::yield();
    // Ends the receiving thread, so the map can be read below without the lock.
    receiver.Stop();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(senders));
    for (auto& [sender, values] : received) {
        ASSERT_EQ(values.size(), static_cast<std::size_t>(perSender)) << "sender " << sender;
        for (int i = 0; i < perSender; ++i) ASSERT_EQ(values[static_cast<std::size_t>(i)], i) << "sender " << sender;
    }
}

TEST_F(MessageQueue, SendAcrossThreadsRunsOnOwnerAndReturnsResult) {
    std::atomic<DWORD> handledOn{0};
    WindowThread receiver([&](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_APP) {
            handledOn = GetCurrentThreadId();
            return static_cast<LRESULT>(wParam * 2);
        }
        return std::nullopt;
    });
    // The call waits for the other thread and returns its answer, 21 x 2 = 42.
    EXPECT_EQ(SendMessageW(receiver.Window(), WM_APP, 21, 0), 42);
    EXPECT_EQ(handledOn.load(), receiver.ThreadId());

    // Many threads sending at once each get their own answer.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int s = 0; s < 6; ++s)
        threads.emplace_back([&, s] {
            // No two sends carry the same number, so an answer given to the wrong sender is
            // noticed: sender 5 at step 199 sends 5199 and must get 10398.
            for (int i = 0; i < 200; ++i)
                if (SendMessageW(receiver.Window(), WM_APP, static_cast<WPARAM>(s * 1000 + i), 0) != (s * 1000 + i) * 2)
                    ++wrong;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MessageQueue, SenderHandlesMessagesSentBackWhileWaiting) {
    auto& local = MakeBehaviour([](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_APP + 2) return 11;
        return std::nullopt;
    });
    // Made on the test's thread, so the message sent back has to be handled here while this thread
    // waits in its own SendMessageW.
    HWND mine = CreateTestWindow(&local);
    WindowThread receiver([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // Sending back to the waiting thread would deadlock if the waiter did not handle it.
        if (message == WM_APP) return SendMessageW(mine, WM_APP + 2, 0, 0) + 1;
        return std::nullopt;
    });
    // The answer goes through both threads: 11 from this window, plus 1 added by the receiver.
    EXPECT_EQ(SendMessageW(receiver.Window(), WM_APP, 0, 0), 12);
    EXPECT_EQ(local.Of(WM_APP + 2).size(), 1u);
}

TEST_F(MessageQueue, FailureInAnotherThreadsProcedureReachesTheSender) {
    WindowThread receiver([](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_APP) throw std::runtime_error("handler failed");
        return std::nullopt;
    });
    // The exception leaves the handler on one thread and is thrown again from SendMessageW on the
    // other.
    EXPECT_THROW(SendMessageW(receiver.Window(), WM_APP, 0, 0), std::runtime_error);
    // An ordinary send after the failure shows that the receiver's loop is still running; 4 is the
    // length of the test window's text.
    EXPECT_EQ(SendMessageW(receiver.Window(), WM_GETTEXTLENGTH, 0, 0), 4) << "the receiver goes on";
}

TEST_F(MessageQueue, SenderIsReleasedWhenTheReceiverThreadEnds) {
    std::atomic<bool> entered{false};
    HWND window = nullptr;
    DWORD threadId = 0;
    std::mutex mutex;
    std::condition_variable ready;
    // Declared outside the thread, so it is still there when the window ends together with its
    // thread.
    Behaviour behaviour;
    std::thread owner([&] {
        HWND created = CreateTestWindow(&behaviour);
        {
            std::lock_guard lock(mutex);
            window = created;
            threadId = GetCurrentThreadId();
        }
        ready.notify_all();
        // Never looks at its queue again: it waits for a plain event and ends.
        while (!entered) std::this_thread::yield();
    });
    {
        // Waits for the handle, so the sender below does not start with a null window.
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return window != nullptr; });
    }
    std::thread sender([&] {
        // Set just before the send, so the owner may end during the send or before it. Both orders
        // must give 0 and neither may hang.
        entered = true;
        EXPECT_EQ(SendMessageW(window, WM_APP, 0, 0), 0);
    });
    owner.join();
    sender.join();
    EXPECT_FALSE(IsWindow(window)) << "the thread's windows end with it";
    (void)threadId;
}

TEST_F(MessageQueue, NestedLoopKeepsOtherWindowsAliveAndEndsOnItsQuit) {
    auto& other = MakeBehaviour();
    HWND background = CreateTestWindow(&other);
    int nestedCode = -1;
    // The page destroys itself on WM_APP, and its WM_DESTROY posts the quit that ends the inner
    // loop. It is declared before the opener, whose handler refers to it.
    auto& page = MakeBehaviour([&](HWND window, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_DESTROY) PostQuitMessage(0);
        if (message == WM_APP) DestroyWindow(window);
        return std::nullopt;
    });
    auto& opener = MakeBehaviour([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // The handler is entered again while its own inner loop runs, as that loop dispatches
        // messages to this window too. Those take this way out.
        if (message != WM_COMMAND) return std::nullopt;
        HWND dialog = CreateTestWindow(&page);
        // What arrives for other windows while the page is open is handled by its loop.
        PostMessageW(background, WM_APP + 7, 1, 0);
        PostMessageW(dialog, WM_APP, 0, 0);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
        // The inner loop has taken the page's quit, so the outer loop does not see it.
        nestedCode = static_cast<int>(msg.wParam);
        // A new quit for the outer loop, with another code so that the two can be told apart.
        PostQuitMessage(5);
        return 0;
    });
    HWND main = CreateTestWindow(&opener);
    PostMessageW(main, WM_COMMAND, 0x1008, 0);
    // This is queued behind the command and is still waiting when the page opens, so the inner
    // loop is the one to dispatch it.
    PostMessageW(main, WM_APP + 9, 0, 0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
    EXPECT_EQ(nestedCode, 0);
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_EQ(other.Of(WM_APP + 7).size(), 1u);
    EXPECT_EQ(opener.Of(WM_APP + 9).size(), 1u);
    EXPECT_TRUE(IsWindow(main));
}

TEST_F(MessageQueue, TimersFireWhenDueUnderManualClock) {
    auto clock = UseManualClock();
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    // For a window's timer the returned value is the id that was passed in.
    EXPECT_EQ(SetTimer(window, 1, 200, nullptr), 1u);
    PumpPending();
    EXPECT_TRUE(behaviour.Of(WM_TIMER).empty());
    // One millisecond short of the period gives nothing; the next step makes it 200 and the timer
    // fires.
    clock->Advance(199);
    PumpPending();
    EXPECT_TRUE(behaviour.Of(WM_TIMER).empty());
    clock->Advance(1);
    PumpPending();
    ASSERT_EQ(behaviour.Of(WM_TIMER).size(), 1u);
    EXPECT_EQ(behaviour.Of(WM_TIMER)[0].wParam, 1u);
    // A late loop gets one message, not one per period missed.
    clock->Advance(1000);
    PumpPending();
    // Five periods of 200 have passed, but the count goes up by one only. Code that measures time
    // must read the clock and not count messages.
    EXPECT_EQ(behaviour.Of(WM_TIMER).size(), 2u);
    // Posted messages go first.
    clock->Advance(200);
    // The timer is already due when this is posted, and the posted message is still taken first.
    PostMessageW(window, WM_APP, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_TRUE(KillTimer(window, 1));
    // The second call finds no timer and reports it.
    EXPECT_FALSE(KillTimer(window, 1));
    clock->Advance(1000);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST_F(MessageQueue, GetMessageWakesForTimerAndThreadTimersCallTheirProcedure) {
    auto clock = UseManualClock();
    // A timer procedure is a plain function pointer, so the lambda cannot capture anything and
    // counts in a static. It is set to 0 here because a static keeps its value when the test is
    // run again.
    static std::atomic<int> calls{0};
    calls = 0;
    // With no window the id passed in is not used; the returned one has to be kept for the
    // comparison and for KillTimer.
    UINT_PTR id = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) { ++calls; });
    ASSERT_NE(id, 0u);
    // The clock may advance before or during the wait below; GetMessageW has to return in both
    // cases.
    std::thread advancer([&] { clock->Advance(50); });
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    advancer.join();
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.wParam, id);
    // The procedure runs here, on dispatch, and not when the message is taken from the queue.
    DispatchMessageW(&msg);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(MessageQueue, TimersOfDestroyedWindowsStopAndOtherThreadsCannotSetThem) {
    auto clock = UseManualClock();
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    // Starts at 1 so that the 0 checked below must have come from the refused call.
    UINT_PTR result = 1;
    std::thread([&] { result = SetTimer(window, 1, 10, nullptr); }).join();
    EXPECT_EQ(result, 0u);
    // This one is set by the window's own thread and would be due ten times over after the 100 ms
    // below, had the window not been destroyed.
    SetTimer(window, 1, 10, nullptr);
    DestroyWindow(window);
    clock->Advance(100);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueue, MsgWaitReturnsForObjectsAndForNewMessages) {
    // A manual-reset event that starts unset: a wait does not clear it, so it stays set until
    // ResetEvent.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);

    // A timeout of 0 only looks at the state and returns at once.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    // Unset again, so that only the posted message can end the wait without limit below.
    ResetEvent(event);

    std::thread poster([&] { PostMessageW(window, WM_APP, 0, 0); });
    // The result one past the last handle means a message; with one handle that is WAIT_OBJECT_0 +
    // 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    poster.join();

    // A message already seen by the thread does not wake the wait again unless asked for.
    MSG msg;
    // Looking at the message marks it as seen but leaves it queued, so the two waits below differ
    // only in MWMO_INPUTAVAILABLE.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_TIMER), WAIT_TIMEOUT) << "the wake mask counts";

    HANDLE bad = reinterpret_cast<HANDLE>(0x4321);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &bad, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    CloseHandle(event);
}

TEST_F(MessageQueue, MsgWaitWakesForMessagesSentFromAnotherThread) {
    auto& behaviour = MakeBehaviour([](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_APP) return 3;
        return std::nullopt;
    });
    HWND window = CreateTestWindow(&behaviour);
    LRESULT answer = 0;
    std::thread sender([&] { answer = SendMessageW(window, WM_APP, 0, 0); });
    // With no handles the result for a message is WAIT_OBJECT_0 itself. The wait only reports the
    // sent message; it does not handle it.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE), WAIT_OBJECT_0);
    MSG msg;
    // The procedure runs inside this call, which frees the sender. Without it, or another call
    // that handles sent messages, the join below would hang.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "a sent message is handled, not returned";
    sender.join();
    EXPECT_EQ(answer, 3);
}

TEST_F(MessageQueue, TranslateMessageQueuesTheCharacterNext) {
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    PostMessageW(window, WM_APP, 0, 0);
    // Built by hand and never queued; TranslateMessage works from the structure alone.
    MSG key{window, WM_KEYDOWN, 'A', 1};
    EXPECT_TRUE(TranslateMessage(&key));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // The character overtakes WM_APP, which was posted before it, so it is handled before anything
    // else that was waiting.
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_CHAR));
    // The key code is that of the capital letter; with Shift up it gives the small one.
    EXPECT_EQ(msg.wParam, static_cast<WPARAM>(L'a'));
    MSG function{window, WM_SYSKEYDOWN, VK_F4, 1 << 29};
    // The result is true for a key message even when no character comes of it, so it cannot be
    // used to tell whether one was queued.
    EXPECT_TRUE(TranslateMessage(&function));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP)) << "F4 makes no character";
}

}  // namespace
