/*
 * Runs machines through the host's HCS calls and checks what two listeners hear: the callback set
 * on a system handle, and the host-wide event subscription. Both may be called on threads other
 * than the test's, so what they hear goes into a Collected list or atomics, which the tests wait
 * on or read. The usual order is create, set the callback, start, then end the machine by
 * terminating it, shutting its guest down or closing its handle. The tests also pin down what must
 * no longer arrive after a close or an ended subscription.
 */
#include <atomic>
#include <thread>

#include "ComputeTestSupport.h"
#include "kernel/UtfText.h"
#include "platform/host/compute/ComputeHost.h"

using namespace computetest;
using platform::host::ComputeHostEvent;
using platform::host::ComputeSystemState;

namespace {

// Holds its own UTF-8 copy of the event data, so a test can look at it after the callback has
// returned.
struct Notification {
    HCS_EVENT_TYPE type;
    std::string data;
    std::thread::id thread;
};

// The context is the Collected list given when the callback was set. An event without data is
// stored with an empty string.
void CALLBACK Record(HCS_EVENT* event, void* context) {
    static_cast<Collected<Notification>*>(context)->Add(
        {event->Type, event->EventData ? platform::WideToUtf8(event->EventData) : "", std::this_thread::get_id()});
}

// The type is compared first, so the data of other events, which may be empty and would make the
// parse throw, is never parsed.
bool IsExit(const Notification& notification, const char* exitType) {
    return notification.type == HcsEventSystemExited && json::parse(notification.data)["ExitType"] == exitType;
}

class ComputeEvents : public ComputeTest {
protected:
    // The callback is set between create and start, so nothing that happens once the machine runs
    // can be missed.
    void Run(TestSystem& system, const std::string& id, bool terminateOnClose = true) {
        auto document = MachineDocument(id);
        document["ShouldTerminateOnLastHandleClosed"] = terminateOnClose;
        ASSERT_EQ(system.Create(id, document).code, S_OK);
        ASSERT_EQ(HcsSetComputeSystemCallback(system.system, HcsEventOptionNone, &notifications, Record), S_OK);
        ASSERT_EQ(system.Start().code, S_OK);
    }

    Collected<Notification> notifications;
};

TEST_F(ComputeEvents, TerminateAndGuestShutdownAreNotifiedAsExits) {
    TestSystem terminated;
    Run(terminated, "Terminated");
    ASSERT_EQ(terminated.Terminate().code, S_OK);
    // The notification comes from another thread, so the test waits for it instead of reading the
    // list at once.
    ASSERT_TRUE(notifications.WaitFor([](const Notification& n) { return IsExit(n, "ForcedExit"); }));
    EXPECT_NE(notifications.Values().front().thread, std::this_thread::get_id())
        << "notifications come on a service thread";

    TestSystem shutDown;
    Run(shutDown, "ShutDown");
    ASSERT_EQ(shutDown.Pause().code, S_OK);
    EXPECT_FALSE(platform::host::ShutDownGuest("ShutDown")) << "a paused guest does not run to shut down";
    ASSERT_EQ(shutDown.Resume().code, S_OK);
    // The id is given in lower case on purpose: ids match without regard to case.
    EXPECT_TRUE(platform::host::ShutDownGuest("shutdown"));
    // The list still holds the first machine's ForcedExit, which this condition passes over.
    ASSERT_TRUE(notifications.WaitFor([](const Notification& n) { return IsExit(n, "GracefulExit"); }));
    EXPECT_EQ(shutDown.State(), "Stopped");
    EXPECT_EQ(shutDown.Properties().Parsed()["ExitType"], "GracefulExit");
    EXPECT_FALSE(platform::host::ShutDownGuest("ShutDown"));
    // Even on a stopped system a handle takes just one callback; the second is refused, not
    // swapped in.
    EXPECT_EQ(HcsSetComputeSystemCallback(shutDown.system, HcsEventOptionNone, &notifications, Record),
              HCS_E_OPERATION_SYSTEM_CALLBACK_ALREADY_SET);
}

TEST_F(ComputeEvents, ClosingTheLastHandleEndsTheMachineWhenTheDocumentSaysSo) {
    // The end of the machine has to be seen through the host's events, because the handle's own
    // callback is gone once the handle is closed.
    Collected<ComputeHostEvent> events;
    auto subscription = platform::host::SubscribeComputeHostEvents(
        [&](const ComputeHostEvent& event) { events.Add(event); });
    // Builds a condition for one id. Only the pointer is captured, which is enough for the string
    // literals passed here.
    auto stopped = [](const char* id) {
        return [id](const ComputeHostEvent& e) { return e.Id == id && e.State == ComputeSystemState::Stopped; };
    };
    {
        // The inner scope closes the machine's one handle when it ends, and with the flag set that
        // stops the machine.
        TestSystem system;
        Run(system, "Closed");
    }
    ASSERT_TRUE(events.WaitFor(stopped("Closed")));
    EXPECT_FALSE(platform::host::FindComputeSystem("Closed"));
    EXPECT_TRUE(notifications.Values().empty()) << "no callback runs once the handle is closed";
    TestSystem again;
    EXPECT_EQ(again.Create("Closed", MachineDocument("Closed")).code, S_OK) << "the id is free again";

    {
        TestSystem system;
        Run(system, "Kept", false);
    }
    auto kept = platform::host::FindComputeSystem("Kept");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->State, ComputeSystemState::Running) << "without the flag the machine runs on";
    // No handle is left to stop this machine with, so it is ended by its id through the host.
    EXPECT_TRUE(platform::host::ShutDownGuest("Kept"));
    EXPECT_TRUE(events.WaitFor(stopped("Kept")));
    EXPECT_FALSE(platform::host::FindComputeSystem("Kept"));
}

TEST_F(ComputeEvents, CloseWaitsForACallbackInProgressAndStopsTheRest) {
    // Written on the callback's thread and read on the test's, hence the atomics.
    struct Slow {
        std::atomic<int> entered{0};
        std::atomic<bool> finished{false};
    } slow;
    TestSystem system;
    ASSERT_EQ(system.Create("Slow", MachineDocument("Slow")).code, S_OK);
    ASSERT_EQ(HcsSetComputeSystemCallback(system.system, HcsEventOptionEnableOperationCallbacks, &slow,
                                          [](HCS_EVENT*, void* context) {
                                              auto* state = static_cast<Slow*>(context);
                                              ++state->entered;
                                              // Slow on purpose: the close must wait for it.
                                              std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                              state->finished = true;
                                          }),
              S_OK);
    ASSERT_EQ(system.Start().code, S_OK);  // an operation callback, as the options ask
    while (slow.entered == 0) std::this_thread::yield();
    // Called directly, without waiting for the result, so that the close below falls into the
    // first callback's 100 ms sleep.
    ASSERT_EQ(HcsTerminateComputeSystem(system.system, system.operation, nullptr), S_OK);
    system.Close();
    EXPECT_TRUE(slow.finished) << "the callback in progress finished before the close returned";
    int seen = slow.entered;
    // A negative check: a callback after the close would come within this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(slow.entered, seen);
    // The operation is separate from the system handle and still delivers its result after the
    // close.
    EXPECT_EQ(Wait(system.operation).code, S_OK);
}

TEST_F(ComputeEvents, TheGuestScreenCanChangeWhileTheMachineRuns) {
    Collected<ComputeHostEvent> events;
    auto subscription = platform::host::SubscribeComputeHostEvents([&](const ComputeHostEvent& event) {
        // Other kinds are dropped, so the counts below are of screen changes alone.
        if (event.What == ComputeHostEvent::Kind::GuestScreenChanged) events.Add(event);
    });
    TestSystem system;
    ASSERT_EQ(system.Create("Screen", MachineDocument("Screen")).code, S_OK);
    EXPECT_FALSE(platform::host::SetGuestScreenSize("Screen", {1920, 1080})) << "the guest has not started";
    ASSERT_EQ(system.Start().code, S_OK);
    EXPECT_FALSE(platform::host::SetGuestScreenSize("Screen", {0, 1080}));
    EXPECT_FALSE(platform::host::SetGuestScreenSize("Screen", {8000, 1080}));
    EXPECT_TRUE(platform::host::SetGuestScreenSize("Screen", {1920, 1080}));
    EXPECT_EQ(platform::host::FindComputeSystem("Screen")->GuestScreen, (platform::host::GuestScreenSize{1920, 1080}));
    // Read without waiting: the event has arrived by the time the setter returns. The three
    // refused sizes added none.
    ASSERT_EQ(events.Values().size(), 1u);
    EXPECT_EQ(events.Values()[0].GuestScreen.Width, 1920u);
    subscription.Reset();
    EXPECT_TRUE(platform::host::SetGuestScreenSize("Screen", {800, 600}));
    EXPECT_EQ(events.Values().size(), 1u) << "an ended subscription hears nothing more";
}

}  // namespace
