/*
 * Runs the display control through sessions with test machines and checks what it reports on the
 * way. A test starts a machine, connects with its runtime id as pre-connection text and pumps
 * messages until the wanted notification reaches the recording sink. It then compares the sink's
 * calls with the control's status and the console sessions the host side still holds. The
 * control's calls only set things going and their outcome comes while messages are pumped, so a
 * check placed before a wait expects nothing yet. The sink keeps its calls until it is cleared,
 * which matters wherever the same notification is awaited twice.
 */
#include "RdpTestSupport.h"

using namespace rdptest;
namespace Id = MsTscAxEventId;
namespace Reason = platform::rdp::DisconnectReason;
using platform::rdp::ConnectionState;

namespace {

class DisplaySession : public DisplayTest {
protected:
    // The control gets a host window because a session cannot be opened without one. The machine
    // is left to the tests, which need it in different states.
    void SetUp() override { MakeHostedControl(); }

    // The physical size repeats the pixel size, the orientation is 0 and both scale factors are
    // 100, so a refusal is down to the size or to the state of the session.
    HRESULT UpdateOnce(ULONG width, ULONG height) {
        return control->UpdateSessionDisplaySettings(width, height, width, height, 0, 100, 100);
    }

    // Gives the reason of the latest disconnection in the sink, or -1 when there has been none
    // since it was last cleared.
    LONG LastDisconnectReason() const {
        auto* call = sink->Last(Id::OnDisconnected);
        return call ? call->arguments.at(0) : -1;
    }

    // Empty until a test asks the control for it.
    winrt::com_ptr<IMsRdpClientAdvancedSettings> advanced;
};

TEST_F(DisplaySession, BasicSessionReportsTheGuestsSizeAfterConnectingAndWhenItChanges) {
    computetest::TestSystem system;
    auto runtimeId = StartMachine("Basic", system);

    ASSERT_EQ(ConnectTo(Wide(runtimeId)), S_OK);
    EXPECT_TRUE(sink->calls.empty()) << "nothing is raised inside the container's call";
    SHORT connected = -1;
    EXPECT_EQ(control->get_Connected(&connected), S_OK);
    // 2 means connecting. The same property reads 1, connected, once the messages have been
    // pumped.
    EXPECT_EQ(connected, 2);

    // The size is the last of the opening notifications, so after this wait the whole sequence can
    // be compared at once.
    ASSERT_TRUE(WaitFor(Id::OnRemoteDesktopSizeChange));
    EXPECT_EQ(sink->Ids(), (std::vector<DISPID>{Id::OnConnecting, Id::OnConnected, Id::OnRemoteDesktopSizeChange}));
    EXPECT_EQ(sink->Last(Id::OnRemoteDesktopSizeChange)->arguments, (std::vector<LONG>{1024, 768}));
    EXPECT_EQ(control->get_Connected(&connected), S_OK);
    EXPECT_EQ(connected, 1);
    auto sessions = platform::host::ConsoleSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].Kind, platform::host::ConsoleSessionKind::Basic);

    // The guest changes its resolution; the news comes on the control's thread.
    std::thread guest([] { platform::host::SetGuestScreenSize("Basic", {1280, 1024}); });
    // After the join the change has been made, but its notification cannot reach the sink until
    // this thread pumps messages. Clearing the sink now therefore drops the old calls and not the
    // new one.
    guest.join();
    sink->calls.clear();
    ASSERT_TRUE(WaitFor(Id::OnRemoteDesktopSizeChange));
    EXPECT_EQ(sink->calls.back().arguments, (std::vector<LONG>{1280, 1024}));
    EXPECT_EQ(sink->calls.back().thread, std::this_thread::get_id());
    EXPECT_FALSE(sink->Got(Id::OnLoginComplete)) << "the basic console has no logon of its own";

    // The control keeps a record of each attempt, with the text it was given and how it went.
    auto attempts = platform::rdp::ConnectionAttempts(control.get());
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].Preconnection, Wide(runtimeId));
    EXPECT_TRUE(attempts[0].Connected);
    EXPECT_FALSE(attempts[0].Enhanced);
    EXPECT_EQ(UpdateOnce(1600, 900), E_FAIL) << "the basic console cannot be given a size";
}

TEST_F(DisplaySession, EnhancedSessionLogsOnAtTheSizeItSendsAndFollowsUpdates) {
    computetest::TestSystem system;
    auto runtimeId = StartMachine("Enhanced", system);
    // The size has to be set before connecting, because it is sent with the connection.
    ASSERT_EQ(control->put_DesktopWidth(1280), S_OK);
    ASSERT_EQ(control->put_DesktopHeight(720), S_OK);
    ASSERT_EQ(ConnectTo(Wide(runtimeId) + L";EnhancedMode=1"), S_OK);

    ASSERT_TRUE(WaitFor(Id::OnLoginComplete));
    EXPECT_FALSE(sink->Got(Id::OnRemoteDesktopSizeChange)) << "the guest took the size the session asked for";
    EXPECT_EQ(platform::host::FindComputeSystem("Enhanced")->GuestScreen, (platform::host::GuestScreenSize{1280, 720}));
    EXPECT_TRUE(Status().LoggedOn);

    EXPECT_EQ(UpdateOnce(1600, 900), S_OK);
    // The guest has the new size as soon as the call returns; only the notification waits for the
    // message loop.
    EXPECT_EQ(platform::host::FindComputeSystem("Enhanced")->GuestScreen, (platform::host::GuestScreenSize{1600, 900}));
    ASSERT_TRUE(WaitFor(Id::OnRemoteDesktopSizeChange));
    EXPECT_EQ(sink->Last(Id::OnRemoteDesktopSizeChange)->arguments, (std::vector<LONG>{1600, 900}));

    // Two refusals for different arguments: a width of 100 is too small, and 45 is not an
    // orientation, which goes in quarter turns.
    EXPECT_EQ(UpdateOnce(100, 900), E_INVALIDARG);
    EXPECT_EQ(control->UpdateSessionDisplaySettings(1600, 900, 1600, 900, 45, 100, 100), E_INVALIDARG);
    auto updates = platform::rdp::DisplayUpdates(control.get());
    // Refused updates are recorded too: one that worked and two that did not make three, with the
    // orientation of 45 at index 2.
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0].Result, S_OK);
    EXPECT_EQ(updates[2].Result, E_INVALIDARG);

    auto attempts = platform::rdp::ConnectionAttempts(control.get());
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_TRUE(attempts[0].Enhanced);
    // The attempt keeps the size it was made with, not the 1600 by 900 of the later update.
    EXPECT_EQ(attempts[0].DesktopWidth, 1280);
    EXPECT_EQ(attempts[0].DesktopHeight, 720);
}

TEST_F(DisplaySession, EnhancedSessionWithoutADesktopSizeTakesTheControlsAndWaitsForAPausedGuest) {
    computetest::TestSystem system;
    auto runtimeId = StartMachine("Paused", system);
    // Paused before the connection is made, so the session can open but the logon has to wait.
    ASSERT_EQ(system.Pause().code, S_OK);
    // No desktop size is set in this test, so the session takes the control's own, which follows
    // the host window: the guest is expected at 900 by 500 below.
    ASSERT_TRUE(MoveWindow(host, 0, 0, 900, 500, TRUE));
    ASSERT_EQ(ConnectTo(Wide(runtimeId) + L";EnhancedMode=1"), S_OK);
    ASSERT_TRUE(WaitFor(Id::OnConnected));
    // The condition is never met, so messages are pumped for the whole time given and a logon that
    // came too early would show.
    platform::rdp::PumpMessagesUntil([] { return false; }, 50);
    EXPECT_FALSE(sink->Got(Id::OnLoginComplete)) << "a paused guest cannot log on";
    EXPECT_TRUE(Status().Paused);
    EXPECT_EQ(UpdateOnce(1024, 768), E_FAIL) << "not before the logon";
    EXPECT_EQ(platform::host::FindComputeSystem("Paused")->GuestScreen, (platform::host::GuestScreenSize{900, 500}));

    ASSERT_EQ(system.Resume().code, S_OK);
    // The waiting logon completes by itself once the guest runs again; nobody connects a second
    // time.
    ASSERT_TRUE(WaitFor(Id::OnLoginComplete));
    EXPECT_FALSE(Status().Paused);
}

TEST_F(DisplaySession, ConnectionsThatCannotBeMadeEndWithAReason) {
    computetest::TestSystem system;
    auto runtimeId = StartMachine("Target", system);
    computetest::TestSystem created;
    // Created but not started, this machine has a runtime id to connect to and no console behind
    // it.
    ASSERT_EQ(created.Create("NotStarted", MachineDocument("NotStarted")).code, S_OK);
    auto notStarted = platform::host::FindComputeSystem("NotStarted")->RuntimeId;

    struct Case {
        const char* what;
        std::wstring preconnection;
        const wchar_t* server;
        LONG port;
        LONG reason;
    };
    // The first two cases use a good runtime id, so only the address is at fault: the name is not
    // found, or nothing answers at the port. The other three reach the service and are turned away
    // there, which the control reports as a closed socket whatever the cause.
    std::vector<Case> cases = {
        {"unknown server", Wide(runtimeId), L"elsewhere.example", 2179, Reason::NameLookupFailed},
        {"nothing on the port", Wide(runtimeId), L"localhost", 3389, Reason::ConnectFailed},
        {"unknown runtime id", L"00000000-0000-0000-0000-000000000001", L"localhost", 2179, Reason::SocketClosed},
        {"machine not started", Wide(notStarted), L"127.0.0.1", 2179, Reason::SocketClosed},
        {"no pre-connection text", L"", L"localhost", 2179, Reason::SocketClosed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases run on one control, and the previous case's OnDisconnected would satisfy the
        // wait below.
        sink->calls.clear();
        // Connecting itself succeeds even when it is bound to fail; the reason arrives later with
        // the notification.
        ASSERT_EQ(ConnectTo(c.preconnection, c.server, c.port), S_OK);
        ASSERT_TRUE(WaitFor(Id::OnDisconnected));
        EXPECT_EQ(LastDisconnectReason(), c.reason);
        EXPECT_FALSE(sink->Got(Id::OnConnected));
        EXPECT_EQ(Status().State, ConnectionState::Disconnected);
        auto attempt = platform::rdp::ConnectionAttempts(control.get()).back();
        EXPECT_FALSE(attempt.Connected);
        EXPECT_EQ(attempt.DisconnectReason, c.reason);
    }
    // One attempt was recorded per case, so index 2 is the unknown runtime id. The refusal text
    // tells apart what the shared reason code cannot.
    EXPECT_EQ(platform::rdp::ConnectionAttempts(control.get())[2].Refusal, "no virtual machine has this runtime id");
    EXPECT_TRUE(platform::host::ConsoleSessions().empty());
}

TEST_F(DisplaySession, TheMachineStoppingOrTheServiceDroppingEndsTheSession) {
    struct Case {
        const char* what;
        // Ends the session in the case's own way. Both the machine and its runtime id are passed,
        // as one case needs the first and another the second.
        std::function<void(computetest::TestSystem&, const std::string&)> end;
        LONG reason;
    };
    std::vector<Case> cases = {
        {"terminated", [](computetest::TestSystem& s, const std::string&) { EXPECT_EQ(s.Terminate().code, S_OK); },
         Reason::ByServer},
        {"guest shut down",
         [](computetest::TestSystem&, const std::string&) { platform::host::ShutDownGuest("Stops"); },
         Reason::ByServer},
        {"service dropped it",
         [](computetest::TestSystem&, const std::string& runtimeId) {
             // The count returned is that of the sessions dropped, and this machine has just the
             // one.
             EXPECT_EQ(platform::host::DropConsoleSessions(runtimeId), 1u);
         },
         Reason::SocketClosed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh machine for each case, since the first two cases leave theirs stopped.
        computetest::TestSystem system;
        auto runtimeId = StartMachine("Stops", system);
        sink->calls.clear();
        ASSERT_EQ(ConnectTo(Wide(runtimeId)), S_OK);
        // Waits until the session is fully up, so that the case ends a running session and not a
        // connection still being made.
        ASSERT_TRUE(WaitFor(Id::OnRemoteDesktopSizeChange));
        c.end(system, runtimeId);
        ASSERT_TRUE(WaitFor(Id::OnDisconnected));
        // A machine that stops is reported as an end by the server. When the service drops the
        // session the machine runs on, and the reason is a closed socket.
        EXPECT_EQ(LastDisconnectReason(), c.reason);
        EXPECT_EQ(Status().State, ConnectionState::Disconnected);
        EXPECT_TRUE(platform::host::ConsoleSessions().empty());
    }
}

TEST_F(DisplaySession, PausingKeepsTheSession) {
    computetest::TestSystem system;
    auto runtimeId = StartMachine("Pauses", system);
    ASSERT_EQ(ConnectTo(Wide(runtimeId)), S_OK);
    ASSERT_TRUE(WaitFor(Id::OnRemoteDesktopSizeChange));
    ASSERT_EQ(system.Pause().code, S_OK);
    // The test watches the status while pumping messages, as it expects no notification of a
    // pause.
    ASSERT_TRUE(platform::rdp::PumpMessagesUntil([&] { return Status().Paused; }));
    ASSERT_EQ(system.Resume().code, S_OK);
    ASSERT_TRUE(platform::rdp::PumpMessagesUntil([&] { return !Status().Paused; }));
    EXPECT_EQ(Status().State, ConnectionState::Connected);
    EXPECT_FALSE(sink->Got(Id::OnDisconnected));
}

TEST_F(DisplaySession, DisconnectIsAnsweredLaterAndTheHandlerMayConnectAgain) {
    computetest::TestSystem system;
    auto runtimeId = StartMachine("Again", system);
    ASSERT_EQ(ConnectTo(Wide(runtimeId)), S_OK);
    ASSERT_TRUE(WaitFor(Id::OnRemoteDesktopSizeChange));

    // Starts as an error, so the S_OK checked later can only come from the handler having run.
    HRESULT again = E_UNEXPECTED;
    sink->onCall = [&](const RecordingSink::Call& call) {
        // Connecting from inside the notification has to work, so the control must be done with
        // the old session before it raises OnDisconnected.
        if (call.id == Id::OnDisconnected) again = control->Connect();
    };
    ASSERT_EQ(control->Disconnect(), S_OK);
    EXPECT_FALSE(sink->Got(Id::OnDisconnected));
    EXPECT_EQ(control->Connect(), E_FAIL) << "not while the old session is still being ended";
    EXPECT_TRUE(platform::host::ConsoleSessions().empty()) << "the console is left at once";
    ASSERT_TRUE(WaitFor(Id::OnDisconnected));
    EXPECT_EQ(LastDisconnectReason(), Reason::Local);
    EXPECT_EQ(again, S_OK);
    // The handler would answer the next disconnection with yet another connection, so it is taken
    // off before the test disconnects for good.
    sink->onCall = nullptr;
    sink->calls.clear();
    ASSERT_TRUE(WaitFor(Id::OnRemoteDesktopSizeChange));
    // The first connection and the handler's make two. The Connect refused while the old session
    // was ending left no record.
    EXPECT_EQ(platform::rdp::ConnectionAttempts(control.get()).size(), 2u);
    EXPECT_EQ(control->Disconnect(), S_OK);
    EXPECT_EQ(control->Disconnect(), S_OK) << "a second disconnect has nothing to end";
    ASSERT_TRUE(WaitFor(Id::OnDisconnected));
    // Pumps a little longer, so that a second OnDisconnected wrongly queued by the second call
    // would arrive and be counted.
    platform::rdp::PumpMessagesUntil([] { return false; }, 20);
    auto ids = sink->Ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), Id::OnDisconnected), 1) << "counted since the reconnection";
}

TEST_F(DisplaySession, FullScreenIsAskedOfTheContainerThatHandlesItAndTheBarTalksToIt) {
    computetest::TestSystem system;
    auto runtimeId = StartMachine("Full", system);
    EXPECT_FALSE(platform::rdp::PressConnectionBarClose(control.get())) << "no bar before a session";
    ASSERT_EQ(control->get_AdvancedSettings(advanced.put()), S_OK);
    // With this set the control asks its container to change the window instead of doing so
    // itself.
    ASSERT_EQ(advanced->put_ContainerHandledFullScreen(1), S_OK);
    ASSERT_EQ(ConnectTo(Wide(runtimeId)), S_OK);
    ASSERT_TRUE(WaitFor(Id::OnRemoteDesktopSizeChange));
    EXPECT_FALSE(platform::rdp::PressConnectionBarMinimize(control.get())) << "the bar shows in full screen only";

    // Setting the property queues the request: the sink has nothing right after the call and gets
    // it once messages are pumped.
    ASSERT_EQ(control->put_FullScreen(VARIANT_TRUE), S_OK);
    EXPECT_FALSE(sink->Got(Id::OnRequestGoFullScreen));
    ASSERT_TRUE(WaitFor(Id::OnRequestGoFullScreen));
    EXPECT_FALSE(sink->Got(Id::OnEnterFullScreenMode));

    // The bar's buttons work as soon as full screen is asked for, though nothing in this test has
    // resized a window.
    ASSERT_TRUE(platform::rdp::PressConnectionBarMinimize(control.get()));
    ASSERT_TRUE(WaitFor(Id::OnRequestContainerMinimize));
    ASSERT_TRUE(platform::rdp::PressConnectionBarRestore(control.get()));
    ASSERT_TRUE(WaitFor(Id::OnRequestLeaveFullScreen));
    // Starts as true, so the false expected below has to be written by the call.
    VARIANT_BOOL fullScreen = VARIANT_TRUE;
    EXPECT_EQ(control->get_FullScreen(&fullScreen), S_OK);
    EXPECT_EQ(fullScreen, VARIANT_FALSE);

    // A control left to itself goes full screen on its own and says so.
    ASSERT_EQ(advanced->put_ContainerHandledFullScreen(0), S_OK);
    ASSERT_EQ(control->put_FullScreen(VARIANT_TRUE), S_OK);
    // With no container in charge the control reports having entered full screen, where before it
    // only made a request.
    ASSERT_TRUE(WaitFor(Id::OnEnterFullScreenMode));
}

TEST_F(DisplaySession, ClosingFromTheConnectionBarAsksTheContainer) {
    computetest::TestSystem system;
    auto runtimeId = StartMachine("Bar", system);
    ASSERT_EQ(ConnectTo(Wide(runtimeId)), S_OK);
    ASSERT_TRUE(WaitFor(Id::OnRemoteDesktopSizeChange));
    // The connection bar shows only in full screen, and its close button can be pressed only while
    // it shows.
    ASSERT_EQ(control->put_FullScreen(VARIANT_TRUE), S_OK);

    // Makes the sink answer the close question with no, by writing to the flag that OnConfirmClose
    // passes.
    sink->answerClose = VARIANT_FALSE;
    ASSERT_TRUE(platform::rdp::PressConnectionBarClose(control.get()));
    ASSERT_TRUE(WaitFor(Id::OnConfirmClose));
    EXPECT_EQ(sink->Last(Id::OnConfirmClose)->arguments, (std::vector<LONG>{VARIANT_TRUE}))
        << "the flag starts as allowing the close";
    platform::rdp::PumpMessagesUntil([] { return false; }, 20);
    EXPECT_FALSE(sink->Got(Id::OnDisconnected)) << "the container kept the session";
    EXPECT_EQ(Status().State, ConnectionState::Connected);
    // The control's own record shows the answer it got back, false, where the sink's argument
    // shows the true it sent out.
    EXPECT_EQ(platform::rdp::RaisedNotifications(control.get()).back().AllowClose, false);

    // Without an answer the flag keeps its starting value, which allows the close. The session
    // then ends with the same reason as a Disconnect from the program.
    sink->answerClose.reset();
    ASSERT_TRUE(platform::rdp::PressConnectionBarClose(control.get()));
    ASSERT_TRUE(WaitFor(Id::OnDisconnected));
    EXPECT_EQ(LastDisconnectReason(), Reason::Local);
}

TEST_F(DisplaySession, ABrokenConnectionIsNotifiedWithItsReason) {
    computetest::TestSystem system;
    auto runtimeId = StartMachine("Broken", system);
    // With no session there is nothing to break, and the call says so.
    EXPECT_FALSE(platform::rdp::BreakConnection(control.get(), 2308));
    ASSERT_EQ(ConnectTo(Wide(runtimeId)), S_OK);
    ASSERT_TRUE(WaitFor(Id::OnRemoteDesktopSizeChange));
    // The number is passed through as it is and comes back as the reason of the disconnection.
    ASSERT_TRUE(platform::rdp::BreakConnection(control.get(), 264));
    ASSERT_TRUE(WaitFor(Id::OnDisconnected));
    EXPECT_EQ(LastDisconnectReason(), 264);
    EXPECT_TRUE(platform::host::ConsoleSessions().empty());
}

TEST_F(DisplaySession, ASubscriberMayReleaseTheControlWhileItIsBeingTold) {
    computetest::TestSystem system;
    auto runtimeId = StartMachine("Released", system);
    ASSERT_EQ(ConnectTo(Wide(runtimeId)), S_OK);
    ASSERT_TRUE(WaitFor(Id::OnRemoteDesktopSizeChange));
    // As the program replaces its display: unsubscribe, destroy the host window, let go.
    sink->onCall = [&](const RecordingSink::Call& call) {
        if (call.id != Id::OnDisconnected) return;
        // The order matters: ending the subscription needs the connection point, so both pointers
        // are let go last. The control is then still inside its own notification with none of the
        // test's references left, and has to hold itself until that call is over.
        EXPECT_EQ(point->Unadvise(cookie), S_OK);
        EXPECT_TRUE(DestroyWindow(host));
        point = nullptr;
        control = nullptr;
    };
    ASSERT_TRUE(platform::rdp::BreakConnection(control.get(), Reason::SocketClosed));
    ASSERT_TRUE(WaitFor(Id::OnDisconnected));
    // An empty list shows that the control is really gone and that no reference was left behind by
    // the notification.
    EXPECT_TRUE(platform::rdp::Controls().empty());
}

TEST_F(DisplaySession, DestroyingTheHostWindowEndsTheSessionWithoutAWord) {
    computetest::TestSystem system;
    auto runtimeId = StartMachine("Hosted", system);
    ASSERT_EQ(ConnectTo(Wide(runtimeId)), S_OK);
    ASSERT_TRUE(WaitFor(Id::OnRemoteDesktopSizeChange));
    // The subscription is ended first, so the checks below ask the host side and the control's
    // status instead of the sink.
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    ASSERT_TRUE(DestroyWindow(host));
    // No messages are pumped after DestroyWindow: the session ends within that call.
    EXPECT_TRUE(platform::host::ConsoleSessions().empty());
    // The control object outlives its window and still answers, as disconnected and without a
    // window.
    EXPECT_EQ(Status().State, ConnectionState::Disconnected);
    EXPECT_EQ(Status().Window, nullptr);
    EXPECT_EQ(control->Connect(), E_FAIL) << "without a host window there is nowhere to show a session";
    point = nullptr;
    control = nullptr;
    EXPECT_TRUE(platform::rdp::Controls().empty());
}

}  // namespace

namespace {

TEST_F(DisplaySession, RedirectionsThisComputerLacksAreTracedOnceAtTheFirstEnhancedConnection) {
    ::setenv("KIVOTOS_HOST_TRACE", "1", 1);
    computetest::TestSystem system;
    auto runtimeId = StartMachine("Lacking", system);
    winrt::com_ptr<IMsRdpClientAdvancedSettings> advanced;
    ASSERT_EQ(control->get_AdvancedSettings(advanced.put()), S_OK);
    // Both redirections are switched on, since the trace line is about those asked for that cannot
    // be had.
    ASSERT_EQ(advanced->put_RedirectPorts(VARIANT_TRUE), S_OK);
    ASSERT_EQ(advanced->put_RedirectPOSDevices(VARIANT_TRUE), S_OK);
    // Capturing starts before the basic connection, so the text holds what all three sessions
    // write.
    testing::internal::CaptureStderr();
    // The basic session has no redirections to speak of.
    ASSERT_EQ(ConnectTo(Wide(runtimeId)), S_OK);
    ASSERT_TRUE(WaitFor(Id::OnRemoteDesktopSizeChange));
    ASSERT_EQ(control->Disconnect(), S_OK);
    ASSERT_TRUE(WaitFor(Id::OnDisconnected));
    // Two enhanced connections on the same control, because a single one could not show that the
    // line is not repeated.
    for (int connection = 0; connection < 2; ++connection) {
        // Without this the second round's waits would be met by the notifications of the first.
        sink->calls.clear();
        ASSERT_EQ(ConnectTo(Wide(runtimeId) + L";EnhancedMode=1"), S_OK);
        ASSERT_TRUE(WaitFor(Id::OnLoginComplete));
        ASSERT_EQ(control->Disconnect(), S_OK);
        ASSERT_TRUE(WaitFor(Id::OnDisconnected));
    }
    std::string trace = testing::internal::GetCapturedStderr();
    ::unsetenv("KIVOTOS_HOST_TRACE");
    std::string line = "[display] Not available on this computer: serial ports, point-of-service devices\n";
    auto first = trace.find(line);
    // Stops here when the line is missing, as the search below starts one character after the
    // place where it was found.
    ASSERT_NE(first, std::string::npos) << trace;
    EXPECT_EQ(trace.find(line, first + 1), std::string::npos) << "said once";
}

}  // namespace
