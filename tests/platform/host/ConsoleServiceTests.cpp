/*
 * Exercises the host's console sessions end to end: how a connection names a machine, who is let
 * in, what a session hears while its machine pauses, saves or stops, and which screen it shows. A
 * test starts a machine through the fixture and gets back its runtime id, which is the text a
 * connection is opened with. What the session then reports lands in a shared collector. Tests wait
 * there for an event before they read state that depends on it, so the wait has to come between
 * the machine's call and the check. The last tests add the registry of guest screens, whose
 * entries set by hand outlive a machine and are cleared again.
 */
#include "ComputeTestSupport.h"
#include "host/console/ConsoleService.h"
#include "platform/host/compute/ComputeHost.h"

using namespace computetest;
using platform::host::ConsoleRefusal;
using platform::host::ConsoleSessionEvent;
using platform::host::ConsoleSessionKind;
using platform::host::GuestScreenSize;

namespace {

class ConsoleService : public ComputeTest {
protected:
    // A running machine whose console devices admit `user` (the connecting user by default).
    std::string Start(TestSystem& system, const std::string& id, std::optional<std::string> user = {}) {
        // Each console kind is admitted by a device of its own, basic by VideoMonitor and enhanced
        // by EnhancedModeVideo, so both need the list for either kind of session to open.
        auto document = MachineDocument(id);
        auto& devices = document["VirtualMachine"]["Devices"];
        for (const char* device : {"VideoMonitor", "EnhancedModeVideo"})
            devices[device]["ConnectionOptions"]["AccessSids"] = {user.value_or(platform::host::ConsoleUserSid())};
        // EXPECT rather than ASSERT: gtest's fatal checks return without a value, which a function
        // returning a string cannot do.
        EXPECT_EQ(system.Create(id, document).code, S_OK);
        EXPECT_EQ(system.Start().code, S_OK);
        return platform::host::FindComputeSystem(id)->RuntimeId;
    }

    // The callback holds the fixture's address. A connection kept as a local of the test body is
    // gone before the fixture is, so the collector outlives the session that reports to it.
    platform::host::ConsoleConnection Open(const std::string& preconnection, GuestScreenSize desktop = {}) {
        return platform::host::OpenConsoleSession(preconnection, desktop,
                                                  [this](const ConsoleSessionEvent& event) { events.Add(event); });
    }

    // Captures the kind by value, so the predicate stays valid after this call. It serves both the
    // collector's WaitFor and std::find_if over a copy of the events.
    static auto Is(ConsoleSessionEvent::Kind kind) {
        return [kind](const ConsoleSessionEvent& event) { return event.What == kind; };
    }

    // Gathers the events of every session opened through Open in one test, without telling which
    // session sent them. gtest builds a new fixture for each test, so nothing carries over.
    Collected<ConsoleSessionEvent> events;
};

TEST_F(ConsoleService, ReadsThePreconnectionText) {
    struct Case {
        const char* text;
        // Empty when the text must be refused; the id of such a case is not looked at.
        std::optional<ConsoleSessionKind> kind;
        const char* id;
    };
    // Option names match in any case and with spaces around them, unknown options and a trailing
    // semicolon are passed over, and no option means a basic session. A bad value such as "yes"
    // refuses the whole text instead of falling back to basic, and so does a missing id.
    std::vector<Case> cases = {
        {"6b2e1f4c-0000-4000-8000-000000000001", ConsoleSessionKind::Basic, "6b2e1f4c-0000-4000-8000-000000000001"},
        {"6b2e1f4c;EnhancedMode=1", ConsoleSessionKind::Enhanced, "6b2e1f4c"},
        {"6b2e1f4c; enhancedmode = 0 ", ConsoleSessionKind::Basic, "6b2e1f4c"},
        {"6b2e1f4c;Other=x;EnhancedMode=1;", ConsoleSessionKind::Enhanced, "6b2e1f4c"},
        {"6b2e1f4c;EnhancedMode=yes", std::nullopt, ""},
        {";EnhancedMode=1", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto request = platform::host::ParseConsolePreconnection(c.text);
        // Has to be fatal: if a text that should be refused were parsed, the lines below would
        // dereference an empty kind.
        ASSERT_EQ(request.has_value(), c.kind.has_value());
        if (!request) continue;
        EXPECT_EQ(request->Kind, *c.kind);
        EXPECT_EQ(request->RuntimeId, c.id);
    }
}

TEST_F(ConsoleService, ListensOnPort2179OfThisComputerOnly) {
    using platform::host::ConsoleReach;
    struct Case {
        const wchar_t* server;
        std::uint32_t port;
        ConsoleReach reach;
    };
    std::vector<Case> cases = {
        {L"localhost", 2179, ConsoleReach::Reached},
        {L"LocalHost", 2179, ConsoleReach::Reached},
        {L"127.0.0.1", 2179, ConsoleReach::Reached},
        {L"127.1.2.3", 2179, ConsoleReach::Reached},
        {L"[::1]", 2179, ConsoleReach::Reached},
        {L"localhost", 3389, ConsoleReach::NothingListening},
        {L"127.0.0.256", 2179, ConsoleReach::UnknownServer},
        {L"vmhost.example", 2179, ConsoleReach::UnknownServer},
        {L"", 2179, ConsoleReach::UnknownServer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.server)));
        EXPECT_EQ(platform::host::ReachConsoleService(c.server, c.port), c.reach);
    }
    auto computer = platform::host::ConsoleComputerName();
    // The name may come back empty, and an empty server is unknown by the table above, so the
    // check is made only when there is a name.
    if (!computer.empty()) {
        EXPECT_EQ(platform::host::ReachConsoleService(computer, 2179), ConsoleReach::Reached);
    }
}

TEST_F(ConsoleService, OpensTheConsoleOfARunningMachineByItsRuntimeId) {
    TestSystem system;
    auto runtimeId = Start(system, "Console");
    std::string upper = runtimeId;
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Braces and upper case are both accepted in the request, while the session goes on to report
    // the id in the machine's own spelling.
    auto connection = Open("{" + upper + "}");
    ASSERT_TRUE(connection.Session) << platform::host::ConsoleRefusalText(connection.Refusal);
    auto& session = *connection.Session;
    EXPECT_EQ(session.RuntimeId(), runtimeId);
    EXPECT_EQ(session.ComputeSystemId(), "Console");
    EXPECT_EQ(session.Kind(), ConsoleSessionKind::Basic);
    EXPECT_EQ(session.GuestScreen(), (GuestScreenSize{1024, 768}));
    EXPECT_FALSE(session.SetDesktopSize({1280, 720})) << "the basic console shows the guest as it is";
    auto sessions = platform::host::ConsoleSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].RuntimeId, runtimeId);

    session.Close();
    // The second Close checks that closing a closed session does no harm.
    session.Close();
    EXPECT_FALSE(session.IsOpen());
    EXPECT_TRUE(platform::host::ConsoleSessions().empty());
}

TEST_F(ConsoleService, TurnsAwayWhatItCannotShow) {
    TestSystem running, created, stranger;
    auto runtimeId = Start(running, "Running");
    // Created but not started, so it has a runtime id to ask for and no running machine behind it.
    ASSERT_EQ(created.Create("Created", MachineDocument("Created")).code, S_OK);
    auto createdId = platform::host::FindComputeSystem("Created")->RuntimeId;
    // The access list names only this other SID, so the connecting user is not on it.
    auto strangerId = Start(stranger, "Stranger", "S-1-5-21-1-2-3-1001");

    auto noEnhanced = MachineDocument("Plain");
    // One machine serves two cases: without the enhanced device an enhanced request finds nothing
    // to connect to, while the basic device, left without a list, still lets the user in.
    noEnhanced["VirtualMachine"]["Devices"].erase("EnhancedModeVideo");
    noEnhanced["VirtualMachine"]["Devices"]["VideoMonitor"]["ConnectionOptions"].erase("AccessSids");
    TestSystem plain;
    ASSERT_EQ(plain.Create("Plain", noEnhanced).code, S_OK);
    ASSERT_EQ(plain.Start().code, S_OK);
    auto plainId = platform::host::FindComputeSystem("Plain")->RuntimeId;

    struct Case {
        std::string preconnection;
        ConsoleRefusal refusal;
    };
    std::vector<Case> cases = {
        {"", ConsoleRefusal::MalformedRequest},
        {"00000000-0000-0000-0000-000000000001", ConsoleRefusal::UnknownMachine},
        {createdId, ConsoleRefusal::MachineNotRunning},
        {strangerId, ConsoleRefusal::AccessDenied},
        {plainId + ";EnhancedMode=1", ConsoleRefusal::NoConsoleDevice},
        {plainId, ConsoleRefusal::None},  // without an access list the device keeps the host's default
        {runtimeId + ";EnhancedMode=1", ConsoleRefusal::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preconnection);
        // Lives for one round only. An admitted session closes as the connection goes out of
        // scope, which is why no session is left after the loop.
        auto connection = Open(c.preconnection);
        EXPECT_EQ(connection.Refusal, c.refusal);
        EXPECT_EQ(static_cast<bool>(connection.Session), c.refusal == ConsoleRefusal::None);
    }
    EXPECT_TRUE(platform::host::ConsoleSessions().empty());
    // Two of the cases did open a session, so this also shows that a session closed by its own
    // side gets no Ended event.
    EXPECT_TRUE(events.Values().empty()) << "a refused connection hears nothing";
}

TEST_F(ConsoleService, TellsTheSessionWhatHappensToTheMachineUntilItStops) {
    TestSystem system;
    auto runtimeId = Start(system, "Watched");
    auto connection = Open(runtimeId);
    ASSERT_TRUE(connection.Session);
    auto& session = *connection.Session;

    ASSERT_EQ(system.Pause().code, S_OK);
    ASSERT_TRUE(events.WaitFor(Is(ConsoleSessionEvent::Kind::Paused)));
    EXPECT_TRUE(session.IsPaused());
    // Done while the machine is paused: the new size is still accepted and reported, and its event
    // must fall between Paused and Resumed.
    EXPECT_TRUE(platform::host::SetGuestScreenSize("Watched", {1920, 1080}));
    ASSERT_EQ(system.Resume().code, S_OK);
    ASSERT_TRUE(events.WaitFor(Is(ConsoleSessionEvent::Kind::Resumed)));
    ASSERT_EQ(system.Terminate().code, S_OK);
    ASSERT_TRUE(events.WaitFor(Is(ConsoleSessionEvent::Kind::Ended)));
    EXPECT_FALSE(session.IsOpen());

    auto values = events.Values();
    std::vector<ConsoleSessionEvent::Kind> kinds;
    for (const auto& event : values) kinds.push_back(event.What);
    // Compares the whole list, so an extra, missing or reordered event fails. It is read after
    // Ended has arrived, which is the last event a session gets.
    EXPECT_EQ(kinds, (std::vector<ConsoleSessionEvent::Kind>{ConsoleSessionEvent::Kind::Paused,
                                                             ConsoleSessionEvent::Kind::GuestScreenChanged,
                                                             ConsoleSessionEvent::Kind::Resumed,
                                                             ConsoleSessionEvent::Kind::Ended}));
    EXPECT_EQ(values[1].GuestScreen, (GuestScreenSize{1920, 1080}));
    EXPECT_EQ(values.back().Reason, ConsoleSessionEvent::EndReason::MachineStopped);
    // The call returns how many sessions it ended.
    EXPECT_EQ(platform::host::DropConsoleSessions(runtimeId), 0u) << "an ended session is not dropped again";
}

TEST_F(ConsoleService, EnhancedSessionsGiveTheGuestTheirDesktopSize) {
    TestSystem system;
    auto runtimeId = Start(system, "Sized");
    auto connection = Open(runtimeId + ";EnhancedMode=1", {1280, 720});
    ASSERT_TRUE(connection.Session);
    EXPECT_EQ(connection.Session->GuestScreen(), (GuestScreenSize{1280, 720}));
    // The size asked for on connecting reaches the machine itself, not just the session's view of
    // it.
    EXPECT_EQ(platform::host::FindComputeSystem("Sized")->GuestScreen, (GuestScreenSize{1280, 720}));

    // A size that is too large is still a success and is cut in each direction, whereas a zero
    // width below is refused.
    EXPECT_TRUE(connection.Session->SetDesktopSize({8192, 8192}));
    EXPECT_EQ(platform::host::FindComputeSystem("Sized")->GuestScreen,
              (GuestScreenSize{platform::host::MaximumGuestScreenWidth, platform::host::MaximumGuestScreenHeight}))
        << "cut to the largest screen the guest offers";
    EXPECT_FALSE(connection.Session->SetDesktopSize({0, 720}));
    ASSERT_TRUE(events.WaitFor(Is(ConsoleSessionEvent::Kind::GuestScreenChanged)));
}

TEST_F(ConsoleService, DroppedAndClosedSessionsHearNoMore) {
    TestSystem first, second;
    auto firstId = Start(first, "First");
    auto secondId = Start(second, "Second");
    auto dropped = Open(firstId);
    // A collector of its own, because the shared one could not tell which session was heard.
    // Declared before the session that writes to it, so it is destroyed after it.
    Collected<ConsoleSessionEvent> other;
    auto closed = platform::host::OpenConsoleSession(secondId, {}, [&](const ConsoleSessionEvent& e) { other.Add(e); });
    ASSERT_TRUE(dropped.Session && closed.Session);

    EXPECT_EQ(platform::host::DropConsoleSessions(firstId), 1u);
    ASSERT_TRUE(events.WaitFor(Is(ConsoleSessionEvent::Kind::Ended)));
    EXPECT_EQ(events.Values().back().Reason, ConsoleSessionEvent::EndReason::Dropped);
    EXPECT_FALSE(dropped.Session->IsOpen());
    EXPECT_TRUE(closed.Session->IsOpen()) << "only the machine's sessions are dropped";

    closed.Session->Close();
    // Subscribed after the sessions, so told after them.
    Collected<std::string> paused;
    auto subscription = platform::host::SubscribeComputeHostEvents([&](const platform::host::ComputeHostEvent& e) {
        if (e.State == platform::host::ComputeSystemState::Paused) paused.Add(e.Id);
    });
    // Either session would hear Paused if it were still subscribed. Once the later subscriber has
    // heard of both machines the sessions would have been told already, so the checks for silence
    // below do not race with delivery.
    ASSERT_EQ(second.Pause().code, S_OK);
    ASSERT_EQ(first.Pause().code, S_OK);
    ASSERT_TRUE(paused.WaitFor([](const std::string& id) { return id == "First"; }));
    ASSERT_TRUE(paused.WaitFor([](const std::string& id) { return id == "Second"; }));
    EXPECT_TRUE(other.Values().empty());
    // The one event is the Ended from the drop.
    EXPECT_EQ(events.Values().size(), 1u);
}

}  // namespace

TEST_F(ConsoleService, DescribesTheScreenWithWhatTheMachineIsDoing) {
    using Status = platform::host::GuestScreenStatus;
    TestSystem system;
    auto runtimeId = Start(system, "Described");
    platform::host::SetGuestScreenSockets("Described", {"/run/basic.sock", "/run/enhanced.sock"});
    auto basic = Open(runtimeId);
    auto enhanced = Open(runtimeId + ";EnhancedMode=1");
    ASSERT_TRUE(basic.Session && enhanced.Session);
    // The session picks the socket of its own kind from the pair set above.
    EXPECT_EQ(basic.Session->Screen(), (platform::host::GuestScreenDescription{"/run/basic.sock", {}}));
    EXPECT_EQ(enhanced.Session->Screen().Socket, "/run/enhanced.sock");

    ASSERT_EQ(system.Pause().code, S_OK);
    ASSERT_TRUE(events.WaitFor(Is(ConsoleSessionEvent::Kind::Paused)));
    EXPECT_EQ(basic.Session->Screen().Status.What, Status::Kind::Paused);

    // The save says so before the saved machine's sessions end, and its session keeps saying it.
    auto options = nlohmann::json{{"SaveStateFilePath", PathOf("Described.SaveState.vmrs")}, {"SaveType", "ToFile"}};
    ASSERT_EQ(system.Save(options.dump()).code, S_OK);
    ASSERT_TRUE(events.WaitFor(Is(ConsoleSessionEvent::Kind::Ended)));
    auto values = events.Values();
    auto saving = std::find_if(values.begin(), values.end(), Is(ConsoleSessionEvent::Kind::StatusChanged));
    ASSERT_NE(saving, values.end());
    EXPECT_EQ(saving->Status.What, Status::Kind::Saving);
    // Both sessions report into the same list, so this holds the first Saving against the first
    // Ended of either one.
    EXPECT_LT(saving - values.begin(),
              std::find_if(values.begin(), values.end(), Is(ConsoleSessionEvent::Kind::Ended)) - values.begin());
    EXPECT_EQ(basic.Session->Screen().Status.What, Status::Kind::Saving);
    // Sockets set by hand stay with the compute system id after the machine is gone, so they are
    // taken back here to keep them from a later machine of that id.
    platform::host::SetGuestScreenSockets("Described", {});
    EXPECT_EQ(basic.Session->Screen().Socket, "");
}

// The simulated engine's machines borrow the screen served by hand: from the environment, or set
// for one compute system id; a session's screen is its own machine's, never a newer one's.
TEST_F(ConsoleService, TheScreenComesFromTheRegistryOfTheVeryMachine) {
    ::setenv("KIVOTOS_HOST_GUEST_SCREEN", "/run/served.sock", 1);
    TestSystem first;
    // The variable is read no later than the start: it is unset right after, and the session
    // opened below still shows its socket.
    auto firstId = Start(first, "Registered");
    ::unsetenv("KIVOTOS_HOST_GUEST_SCREEN");
    auto old = Open(firstId);
    ASSERT_TRUE(old.Session);
    EXPECT_EQ(old.Session->Screen().Socket, "/run/served.sock");
    // The id is matched without regard to case.
    platform::host::SetGuestScreenSockets("REGISTERED", {"/run/hand.sock", "/run/hand-enhanced.sock"});
    EXPECT_EQ(old.Session->Screen().Socket, "/run/hand.sock") << "set by hand for the running machine";

    ASSERT_EQ(first.Terminate().code, S_OK);
    EXPECT_FALSE(platform::host::FindGuestScreen(firstId)) << "the registration goes with the machine";
    TestSystem second;
    // Same compute system id, new runtime id. The registry is asked by runtime id, which keeps the
    // two machines apart.
    auto secondId = Start(second, "Registered");
    auto registered = platform::host::FindGuestScreen(secondId);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->Sockets.Enhanced, "/run/hand-enhanced.sock") << "and for the later machines of the id";
    EXPECT_EQ(old.Session->Screen().Socket, "") << "the ended session never shows the newer machine";

    // An engine's own screen is not replaced by hand; the earlier registration, once it goes,
    // leaves the later one of the same machine in place.
    {
        // A second registration for the runtime id that already got one at its start. It lasts as
        // long as this object, so the machine can be found until the block ends, even after
        // Terminate has removed the first.
        auto own = platform::host::RegisterGuestScreen(secondId, "Registered", {"/run/own.sock", {}},
                                                       platform::host::GuestScreenStatus::Kind::None, false);
        platform::host::SetGuestScreenSockets("Registered", {"/run/other.sock", {}});
        EXPECT_EQ(platform::host::FindGuestScreen(secondId)->Sockets.Basic, "/run/own.sock");
        ASSERT_EQ(second.Terminate().code, S_OK);
        EXPECT_TRUE(platform::host::FindGuestScreen(secondId));
    }
    EXPECT_FALSE(platform::host::FindGuestScreen(secondId));
    platform::host::SetGuestScreenSockets("Registered", {});
}

// While the guest has no picture of its own the screen says the machine starts (or restores);
// a pause and a long request say what they are over it, and the wait ends with the picture.
TEST_F(ConsoleService, TheScreenWaitsForTheGuestsPictureUnderThePauseAndTheRequests) {
    using Status = platform::host::GuestScreenStatus;
    TestSystem system;
    auto runtimeId = Start(system, "Waiting");
    // As the QEMU engine registers a machine that has just started.
    auto screen = platform::host::RegisterGuestScreen(runtimeId, "Waiting", {"/run/vnc.sock", {}},
                                                      Status::Kind::Starting, false);
    // Opened after the registration, so the session shows the Starting status from its first look.
    auto session = Open(runtimeId);
    ASSERT_TRUE(session.Session);
    EXPECT_EQ(session.Session->Screen(),
              (platform::host::GuestScreenDescription{"/run/vnc.sock", {Status::Kind::Starting}}));

    ASSERT_EQ(system.Pause().code, S_OK);
    ASSERT_TRUE(events.WaitFor(Is(ConsoleSessionEvent::Kind::Paused)));
    EXPECT_EQ(session.Session->Screen().Status.What, Status::Kind::Paused);
    platform::host::SetGuestScreenActivity(runtimeId, {Status::Kind::Saving, 1, 4});
    // An empty activity withdraws the request, and the status falls back to what lies beneath it:
    // Paused now, and Starting once the machine is resumed.
    platform::host::SetGuestScreenActivity(runtimeId, {});
    ASSERT_EQ(system.Resume().code, S_OK);
    ASSERT_TRUE(events.WaitFor(Is(ConsoleSessionEvent::Kind::Resumed)));
    EXPECT_EQ(session.Session->Screen().Status.What, Status::Kind::Starting);
    screen.GuestPictureShown();

    std::vector<Status> told;
    for (const auto& event : events.Values())
        if (event.What == ConsoleSessionEvent::Kind::StatusChanged) told.push_back(event.Status);
    // Saving arrives with its 1 and 4 unchanged, Paused returns when the request ends, and None
    // comes with the picture. The step back to Starting is missing here because Resumed announced
    // it.
    EXPECT_EQ(told, (std::vector<Status>{{Status::Kind::Saving, 1, 4}, {Status::Kind::Paused}, {Status::Kind::None}}));
    EXPECT_EQ(session.Session->Screen().Status, Status{});
}
