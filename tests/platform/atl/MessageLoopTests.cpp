/*
 * Checks how the WTL message loop passes messages through its filters, when it runs idle work, and
 * how the application module keeps one loop per thread. Small filter, idle and loop subclasses
 * record the calls made to them, and the tests compare those records with the expected order. One
 * test runs a real loop on the thread's queue, which its own idle handler feeds and finally ends;
 * the others call the loop and module directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <atlapp.h>

#include "platform/testing/WindowingTest.h"

namespace {

// Notes its name for WM_APP only, so other messages passing through a running loop do not disturb
// the record. It keeps a reference to the caller's vector, which must outlive it.
struct Filter final : WTL::CMessageFilter {
    Filter(std::vector<int>& calls, int name, bool consume) : calls(calls), name(name), consume(consume) {}
    BOOL PreTranslateMessage(MSG* message) override {
        if (message->message == WM_APP) calls.push_back(name);
        return consume && message->message == WM_APP;
    }
    std::vector<int>& calls;
    int name;
    bool consume;
};

struct Idle final : WTL::CIdleHandler {
    // Must be set before the loop can go idle, since calling an empty std::function throws.
    std::function<BOOL()> onIdle;
    BOOL OnIdle() override { return onIdle(); }
};

class RecordingLoop final : public WTL::CMessageLoop {
public:
    // Notes the counter, then hands over to the base class, which asks the registered idle
    // handlers; without that call the handler in the test would not run.
    BOOL OnIdle(int idleCount) override {
        counts.push_back(idleCount);
        return CMessageLoop::OnIdle(idleCount);
    }
    std::vector<int> counts;
};

class MessageLoopTest : public ::testing::Test {
protected:
    void TearDown() override { platform::windowing::ResetThreadWindows(); }
};

// With filters 1, 2 and 3 added in that order, 3 is asked first and passes, 2 consumes, and 1 is
// not reached: {3, 2}. Once 2 is removed the message gets through to 1 and nobody consumes it: {3,
// 1}. Adding a filter twice or removing an absent one is refused.
TEST_F(MessageLoopTest, FiltersAreAskedFromTheLastAddedAndAConsumedMessageStops) {
    WTL::CMessageLoop loop;
    std::vector<int> calls;
    Filter first(calls, 1, false), second(calls, 2, true), third(calls, 3, false);
    ASSERT_TRUE(loop.AddMessageFilter(&first));
    ASSERT_TRUE(loop.AddMessageFilter(&second));
    ASSERT_TRUE(loop.AddMessageFilter(&third));
    EXPECT_FALSE(loop.AddMessageFilter(&third));

    MSG message{nullptr, WM_APP, 0, 0, 0, {}};
    EXPECT_TRUE(loop.PreTranslateMessage(&message));
    EXPECT_EQ(calls, (std::vector<int>{3, 2}));

    calls.clear();
    ASSERT_TRUE(loop.RemoveMessageFilter(&second));
    EXPECT_FALSE(loop.RemoveMessageFilter(&second));
    EXPECT_FALSE(loop.PreTranslateMessage(&message));
    EXPECT_EQ(calls, (std::vector<int>{3, 1}));
}

TEST_F(MessageLoopTest, IdleRunsWithARisingCounterAndResumesAfterEveryMessageButTheIdleOnes) {
    RecordingLoop loop;
    std::vector<int> calls;
    Filter seen(calls, 0, false);
    loop.AddMessageFilter(&seen);
    Idle idle;
    int round = 0;
    // Each call is one idle round. Round 0 asks for more and the counter rises to 1; round 1
    // queues two messages and stops; the round that WM_APP brings about ends the loop.
    idle.onIdle = [&]() -> BOOL {
        switch (round++) {
        case 0: return TRUE;  // more to do: the next round runs at once
        case 1:
            // A null window posts to the thread's own queue, so the loop can be fed without
            // creating a window.
            PostMessageW(nullptr, WM_MOUSEMOVE, 0, 0);
            PostMessageW(nullptr, WM_APP, 0, 0);
            return FALSE;
        default: PostQuitMessage(7); return FALSE;
        }
    };
    loop.AddIdleHandler(&idle);

    EXPECT_EQ(loop.Run(), 7);
    // WM_APP restarted idle processing with the counter at 0; the mouse move did not.
    EXPECT_EQ(loop.counts, (std::vector<int>{0, 1, 0}));
    // The single 0 is the filter's name, not a count: WM_APP passed the filter once.
    EXPECT_EQ(calls, std::vector<int>{0});
}

// The result reads the other way round from the name: FALSE marks the messages after which idle
// work is not resumed, TRUE those that restart it.
TEST(MessageLoopIdleMessages, MouseMovesPaintAndTheCaretBlinkAreIdleMessages) {
    for (UINT message : std::initializer_list<UINT>{WM_MOUSEMOVE, WM_NCMOUSEMOVE, WM_PAINT, 0x0118}) {
        MSG msg{nullptr, message, 0, 0, 0, {}};
        EXPECT_FALSE(WTL::CMessageLoop::IsIdleMessage(&msg)) << message;
    }
    for (UINT message : std::initializer_list<UINT>{WM_TIMER, WM_KEYDOWN, WM_LBUTTONDOWN, WM_APP, WM_COMMAND}) {
        MSG msg{nullptr, message, 0, 0, 0, {}};
        EXPECT_TRUE(WTL::CMessageLoop::IsIdleMessage(&msg)) << message;
    }
}

// Loops are looked up by the calling thread, so a second one on this thread is refused and the
// first stays in place. Removal takes no argument for the same reason, and fails once the thread
// has no loop.
TEST(AppModule, KnowsTheLoopOfEachThread) {
    WTL::CAppModule module;
    ASSERT_EQ(module.Init(nullptr), S_OK);
    WTL::CMessageLoop loop, other;
    EXPECT_EQ(module.GetMessageLoop(), nullptr);
    EXPECT_TRUE(module.AddMessageLoop(&loop));
    EXPECT_FALSE(module.AddMessageLoop(&other));
    EXPECT_EQ(module.GetMessageLoop(), &loop);
    EXPECT_TRUE(module.RemoveMessageLoop());
    EXPECT_FALSE(module.RemoveMessageLoop());
    module.Term();
}

}  // namespace
