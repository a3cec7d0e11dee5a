/*
 * Runs a virtual machine's whole life through the main window over the built-in host: start,
 * resume, restart, guest shut-down, sudden end and refused starts. A test typically writes a
 * configuration, creates the window, then acts through the host or a posted command and pumps
 * messages until the window has reacted. Results are read back from the rewritten file, the host's
 * machines and call log, the fake display control and the error page. Where a page is expected,
 * AnswerErrorPage is started before the step that fails, since it closes the page from another
 * thread while the test's own thread is busy with that step.
 */
#include "window/MainWindowTestSupport.h"

#include "platform/host/compute/ComputeHost.h"
#include "platform/testing/HostCallLog.h"
#include "platform/host/network/NetworkService.h"

namespace {

using namespace window_test;
using platform::host::FindComputeSystem;

// Names no state files, so the start has to choose them. The first adapter is connected but has no
// endpoint yet; the second has an endpoint id but is disconnected.
const char* ConfigurationWithAdapters = R"({
  "Kivotos": {
    "Type": "VirtualMachine", "Version": 1, "GuestType": "Linux", "Name": "Test",
    "ProcessorCount": 2, "MemorySize": 1024,
    "NetworkAdapters": [
      { "Connected": true },
      { "Connected": false, "EndpointId": "5b4c2f0e-7d3a-4f7e-9c1a-2e3f4a5b6c7d" }
    ]
  }
})";

// Gives the paths in the order the calls were logged, repeats included. A call without a path
// shows up as an empty string, so it fails a comparison instead of throwing.
std::vector<std::string> GrantedPaths() {
    std::vector<std::string> paths;
    for (const auto& call : platform::host::ReceivedCalls("HcsGrantVmAccess"))
        paths.push_back(call.arguments.value("filePath", ""));
    return paths;
}

TEST_F(MainWindowTest, FirstStartCreatesStateFilesGivesAdaptersEndpointsAndWritesTheFileBack) {
    WriteConfiguration(ConfigurationWithAdapters);
    HWND created = CreateWindow();
    ASSERT_NE(created, nullptr);

    EXPECT_TRUE(std::filesystem::exists(folder / "Test.vmgs"));
    EXPECT_TRUE(std::filesystem::exists(folder / "Test.vmrs"));
    auto written = ReadConfiguration();
    // The names are stored relative to the configuration's folder, while access is granted below
    // by full path.
    EXPECT_EQ(written.value("GuestStateFile", ""), "Test.vmgs");
    EXPECT_EQ(written.value("RuntimeStateFile", ""), "Test.vmrs");
    const auto& adapters = written.at("NetworkAdapters");
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_FALSE(adapters[0].value("EndpointId", "").empty());
    EXPECT_FALSE(adapters[0].value("MacAddress", "").empty());
    EXPECT_FALSE(adapters[1].contains("MacAddress"));  // disconnected: no new endpoint
    EXPECT_EQ(GrantedPaths(),
              (std::vector<std::string>{(folder / "Test.vmgs").string(), (folder / "Test.vmrs").string()}));

    auto machine = FindComputeSystem("Test");
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->State, platform::host::ComputeSystemState::Running);
    EXPECT_EQ(window->RuntimeId, machine->RuntimeId);
    EXPECT_TRUE(window->VirtualMachineRunning);
    EXPECT_EQ(platform::windowing::DescribeWindow(created)->text, L"Test - Kivotos");
    // The basic session names the machine by its runtime id alone.
    EXPECT_EQ(Control().texts["PCB"], Utf8ToWide(machine->RuntimeId));
    EXPECT_EQ(Control().connects, 1);

    // A second start finds the files: they are granted again, not made again.
    DestroyWindow(created);
    // The window's last messages are dispatched while its MainWindow object still exists; only
    // then is the object released.
    Pump();
    window.reset();
    // Without this the first start's creation and grants would be counted with the second's.
    platform::host::ClearReceivedCalls();
    ASSERT_NE(CreateWindow(), nullptr);
    EXPECT_TRUE(platform::host::ReceivedCalls("HcsCreateEmptyGuestStateFile").empty());
    EXPECT_EQ(GrantedPaths().size(), 2u);
}

TEST_F(MainWindowTest, StartFromASavedStateResumesItAndDeletesTheFile) {
    WriteConfiguration(MinimalConfiguration);
    ASSERT_NE(CreateWindow(), nullptr);
    const std::string saved = (folder / "Test.SaveState.vmrs").string();
    // The machine is driven directly here and not by a window command, so the test itself has to
    // enter the saved file in the configuration further down.
    window->VirtualMachine->Pause(L"");
    window->VirtualMachine->Save(
        Utf8ToWide(nlohmann::json{{"SaveType", "ToFile"}, {"SaveStateFilePath", saved}}.dump()));
    // The saved machine is ended before its window goes, so that the next start has to build it
    // again under the same name.
    window->VirtualMachine->Terminate();
    DestroyWindow(window->m_hWnd);
    Pump();
    window.reset();
    ASSERT_TRUE(std::filesystem::exists(saved));

    // ReadConfiguration gives only the object under the Kivotos key, so it is wrapped in that key
    // again before it is written.
    auto configuration = ReadConfiguration();
    configuration["SaveStateFile"] = "Test.SaveState.vmrs";
    WriteConfiguration(nlohmann::json{{"Kivotos", configuration}}.dump(2));
    ASSERT_NE(CreateWindow(), nullptr);

    // The configuration held just a file name; the host received the full path in the
    // configuration's folder.
    EXPECT_EQ(FindComputeSystem("Test")->RestoredFrom, saved);
    EXPECT_FALSE(std::filesystem::exists(saved));
    // The key must be gone, not merely empty, or the next start would look for a file that has
    // been deleted.
    EXPECT_FALSE(ReadConfiguration().contains("SaveStateFile"));
    EXPECT_TRUE(window->Configuration.SaveStateFile.empty());
    // Clearing the consumed state is the program's own update: no text is kept for it.
    EXPECT_FALSE(std::filesystem::exists(configurationPath.string() + ".before"));
}

TEST_F(MainWindowTest, AGuestThatShutsDownClosesTheWindowAfterTwoHundredMillisecondsWithoutAsking) {
    WriteConfiguration(MinimalConfiguration);
    HWND created = CreateWindow();
    ASSERT_NE(created, nullptr);
    // The delay is measured on the manual clock, while PumpUntil's limit of ten seconds runs in
    // real time. Only the lower bound of 200 is checked.
    const auto before = clock->Now();

    ASSERT_TRUE(platform::host::ShutDownGuest("Test"));
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(created); }));

    EXPECT_GE(clock->Now() - before, 200u);
    EXPECT_FALSE(window->VirtualMachineRunning);
    EXPECT_TRUE(quitPosted);
}

TEST_F(MainWindowTest, AMachineThatDiesSaysWhatEndedItClosesAndTheProgramFails) {
    struct Case {
        const char* name;
        std::function<void()> end;
        // An expected page goes with status 1, a shut-down by the guest itself with no page and
        // status 0.
        std::wstring page;  // empty: no page
        int status;
    } cases[] = {
        {"a helper died",
         [] {
             // The host's text has to reach the page unchanged, line break included, with the code
             // [0x80370106] put in front of it.
             ASSERT_TRUE(platform::host::EndComputeSystemUnexpectedly("Test",
                                                                      "The TPM emulator (swtpm) was killed by signal "
                                                                      "9, so the machine was ended.\nIts log ends: "
                                                                      "swtpm: bye."));
         },
         L"[0x80370106] - The TPM emulator (swtpm) was killed by signal 9, so the machine was ended.\nIts log ends: "
         L"swtpm: bye.",
         1},
        {"the guest shut down", [] { ASSERT_TRUE(platform::host::ShutDownGuest("Test")); }, L"", 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        WriteConfiguration(MinimalConfiguration);
        // Pump only ever sets these two, so they are reset for each case. With -1 as the start
        // value, a status of 0 can only come from a quit message.
        quitPosted = false;
        quitCode = -1;
        HWND created = CreateWindow();
        ASSERT_NE(created, nullptr);
        std::optional<std::future<std::wstring>> page;
        // Started only when a page is due; otherwise it would search for ten seconds and give back
        // "<no page>".
        if (!testCase.page.empty()) page = AnswerErrorPage();
        testCase.end();
        ASSERT_TRUE(PumpUntil([&] { return !IsWindow(created); }));
        // Picks up a quit message that is still queued when the window is found gone.
        Pump();
        EXPECT_TRUE(quitPosted);
        EXPECT_EQ(quitCode, testCase.status);
        if (page) EXPECT_EQ(page->get(), testCase.page);
        // Both cases use the machine name Test, so the first window object is released before the
        // next machine is made.
        window.reset();
    }
}

TEST_F(MainWindowTest, RestartReplacesTheMachineAndConnectsTheDisplayToTheNewOne) {
    WriteConfiguration(MinimalConfiguration);
    HWND created = CreateWindow();
    ASSERT_NE(created, nullptr);
    const std::string oldRuntimeId = window->RuntimeId;
    // Kept now because Control() follows the newest control, which is another one after the
    // reconnection.
    FakeRdpControl* oldControl = &Control();

    // Posted and then pumped, so the restart runs through the window's own message handling.
    PostMessageW(created, WM_COMMAND, MainWindowCommands::RestartVirtualMachineCommand, 0);
    Pump();

    auto machine = FindComputeSystem("Test");
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->State, platform::host::ComputeSystemState::Running);
    EXPECT_NE(machine->RuntimeId, oldRuntimeId);
    EXPECT_EQ(window->RuntimeId, machine->RuntimeId);
    EXPECT_TRUE(window->VirtualMachineRunning);
    // The restart has only asked the old control to disconnect so far. The fake's event is fired
    // by hand below, and that event brings the new connection.
    ASSERT_EQ(oldControl->disconnects, 1);

    // The control reports the disconnection: the display is connected again, to the new machine.
    oldControl->Fire(MsTscAxEventId::OnDisconnected, {[] {
                         // Builds the event's single argument, a 32-bit integer in a VARIANT.
                         VARIANT reason;
                         VariantInit(&reason);
                         reason.vt = VT_I4;
                         reason.lVal = 3;
                         return reason;
                     }()});
    // Stops the test here if no new control was made, since the next checks would otherwise read
    // the old one.
    ASSERT_NE(&Control(), oldControl);
    EXPECT_EQ(Control().texts["PCB"], Utf8ToWide(machine->RuntimeId));
    EXPECT_EQ(Control().connects, 1);

    // The restart's own exit notice is spent: a later shut-down of the guest still closes.
    ASSERT_TRUE(platform::host::ShutDownGuest("Test"));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(created); }));
}

TEST_F(MainWindowTest, AStartThatFailsShowsTheErrorAndRefusesTheWindowWithTheFileUntouched) {
    WriteConfiguration(MinimalConfiguration);
    const std::string original = ReadConfigurationFile();
    // The error number in the document is the same code as a signed 32-bit value: 0x80370118 -
    // 2^32 = -2143878888. The page shows the document's message, not a system text for the code.
    platform::host::InjectFailure("HcsStartComputeSystem", static_cast<HRESULT>(0x80370118),
                                  R"({"Error":-2143878888,"ErrorMessage":"The guest could not start."})");
    auto page = AnswerErrorPage();

    EXPECT_EQ(CreateWindow(), nullptr);

    EXPECT_EQ(page.get(), L"[0x80370118] - The guest could not start.");
    // Compares the raw text, byte order mark included, so even a rewrite with equal content but
    // other formatting would be noticed.
    EXPECT_EQ(ReadConfigurationFile(), original);
    // CreateWindow keeps the MainWindow object even when creation is refused, so it can still be
    // examined.
    EXPECT_EQ(window->m_hWnd, nullptr);
}

TEST_F(MainWindowTest, APropertiesDocumentWithoutRuntimeIdFailsAfterTheFileWasRewritten) {
    WriteConfiguration(MinimalConfiguration);
    // The injected result is a success whose document lacks RuntimeId. The start therefore goes on
    // until the missing value is read as a string, and the JSON library's exception text ends up
    // on the page.
    platform::host::InjectFailure("HcsGetComputeSystemProperties", S_OK, R"({"Id":"Test","State":"Running"})");
    auto page = AnswerErrorPage();

    EXPECT_EQ(CreateWindow(), nullptr);

    EXPECT_EQ(page.get(), L"[0x80004005] - [json.exception.type_error.302] type must be string, but is null");
    // Unlike a start that the service refuses, this one fails late: the state file names are
    // already in the configuration.
    EXPECT_EQ(ReadConfiguration().value("GuestStateFile", ""), "Test.vmgs");
    // The machine had started; it ends with the window object.
    window.reset();
    auto machine = FindComputeSystem("Test");
    // Either outcome will do, a machine the host has forgotten or one it still lists as stopped.
    EXPECT_TRUE(!machine || machine->State == platform::host::ComputeSystemState::Stopped);
}

// The page gives the code and text first, then the file: for a value the program refuses its
// place and key, as kivotos-config check names them, else what was tried with which file.
TEST_F(MainWindowTest, AFailedStartIsReportedNamingTheFileAndNothingIsCreated) {
    const std::wstring file = configurationPath.wstring();
    const std::wstring guestState = (folder / "Test.vmgs").wstring();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::wstring expected;
    } cases[] = {
        {"a value the reader refuses",
         [&] {
             WriteConfiguration(
                 R"({"Kivotos":{"Type":"VirtualMachine","Version":2,"GuestType":"Linux","Name":"Test"}})");
         },
         L"[0x80004005] - Invalid Version\n" + file + L":1:47: Kivotos.Version"},
        {"a value the start refuses",
         [&] {
             WriteConfiguration(
                 "{\"Kivotos\": {\"Type\": \"VirtualMachine\", \"GuestType\": \"Linux\", \"Name\": \"Test\",\n"
                 "  \"ProcessorCount\": 2, \"MemorySize\": 0}}");
         },
         L"[0x80004005] - Invalid Memory Size\n" + file + L":2:38: Kivotos.MemorySize"},
        {"no configuration file", [&] { std::filesystem::remove(configurationPath); },
         L"[0x80070002] - The system cannot find the file specified.\nReading the configuration file '" + file + L"'."},
        {"a folder as the configuration", [&] { std::filesystem::create_directory(configurationPath); },
         L"[0x80070005] - Access is denied.\nReading the configuration file '" + file + L"'."},
        {"a state file the folder refuses",
         [&] {
             // The configuration itself is valid, so the page names the file that could not be
             // created and not a place in the configuration.
             WriteConfiguration(
                 R"({"Kivotos":{"Type":"VirtualMachine","GuestType":"Linux","Name":"Test","ProcessorCount":2,"MemorySize":1024}})");
             platform::host::InjectFailure("HcsCreateEmptyGuestStateFile", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
         },
         L"[0x80070005] - Access is denied.\nCreating the guest state file '" + guestState + L"'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes whatever the last case left under this name, a file or the folder made in its
        // place, and does nothing if the name is free.
        std::filesystem::remove_all(configurationPath);
        c.arrange();
        auto page = AnswerErrorPage();
        EXPECT_EQ(CreateWindow(), nullptr);
        EXPECT_EQ(page.get(), c.expected);
        // Every one of these starts must fail before a machine exists at the host.
        EXPECT_FALSE(FindComputeSystem("Test"));
        platform::host::ClearInjectedFailures();
    }
}

// Stored configurations name their state files by the names derived so far: ordinary names
// must keep them, and no name may put a file anywhere but beside the configuration.
TEST_F(MainWindowTest, StateFilesNamedAfterTheMachineStayBesideTheConfigurationWhateverTheNameHolds) {
    // Path separators and control characters each become one underscore in the file name: a, tab,
    // b, newline, c gives a_b_c. Spaces, dots, brackets and non-ASCII letters stay, so ".."
    // survives but without a separator after it.
    struct Case {
        const char* name;
        std::string machineName;  // as the JSON text holds it
        std::string fileBase;
    } cases[] = {
        {"ordinary", "Test VM 1.0 (copy)", "Test VM 1.0 (copy)"},
        {"non-ASCII", "Prüfstand ☃", "Prüfstand ☃"},
        {"parent folder", "../escaped", ".._escaped"},
        {"backslash path", "..\\\\escaped", ".._escaped"},
        {"NUL inside", "Exa\\u0000mple", "Exa_mple"},
        {"control characters", "a\\tb\\nc", "a_b_c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is pasted in as text and not passed through the JSON library, which would
        // escape the table's backslashes a second time.
        WriteConfiguration(R"({"Kivotos": {"Type": "VirtualMachine", "Version": 1, "GuestType": "Linux", "Name": ")" +
                           c.machineName + R"(", "ProcessorCount": 2, "MemorySize": 1024}})");
        HWND created = CreateWindow();
        ASSERT_NE(created, nullptr);

        auto written = ReadConfiguration();
        EXPECT_EQ(written.value("GuestStateFile", ""), c.fileBase + ".vmgs");
        EXPECT_EQ(written.value("RuntimeStateFile", ""), c.fileBase + ".vmrs");
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / (c.fileBase + ".vmgs")));
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / (c.fileBase + ".vmrs")));
        // These are the places where an unchanged "../escaped" would have put the files.
        EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "escaped.vmgs"));
        EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "escaped.vmrs"));
        // A name cut off at its NUL character would have left a file called Exa.
        EXPECT_FALSE(std::filesystem::exists(folder / "Exa"));
        DestroyWindow(created);
        Pump();
        window.reset();
        // Clears the state files so that the next case has to create its own; the configuration
        // stays and is overwritten.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path() != configurationPath) std::filesystem::remove(entry.path());
    }
}

// A second start of a running machine is refused by the compute service; before that, the
// network service refuses to delete the endpoint the running machine holds, so that machine's
// network stays as it was (here the second file names no address: a new endpoint would get
// another one).
TEST_F(MainWindowTest, ASecondStartOfARunningMachineLeavesItsNetworkAsItWas) {
    WriteConfiguration(ConfigurationWithAdapters);
    HWND first = CreateWindow();
    ASSERT_NE(first, nullptr);
    // CreateWindow assigns to the fixture's window, which would release the first object and end
    // its machine. Moving it out keeps the machine running during the second start.
    auto running = std::move(window);
    auto written = ReadConfiguration();
    const std::string endpoint = written["NetworkAdapters"][0]["EndpointId"];
    const std::string address = written["NetworkAdapters"][0]["MacAddress"];
    // The endpoint id stays in the file, so the second start refers to the very endpoint the
    // running machine holds.
    written["NetworkAdapters"][0].erase("MacAddress");
    WriteConfiguration(nlohmann::json{{"Kivotos", written}}.dump());

    auto page = AnswerErrorPage();
    EXPECT_EQ(CreateWindow(), nullptr);
    // Only the code is checked, since the text after it is not what this test is about.
    EXPECT_NE(page.get().find(L"[0x8037010F]"), std::wstring::npos);

    auto endpoints = platform::host::NetworkEndpoints();
    // Found by its id: had the endpoint been deleted and made anew, it would be missing or have
    // another address.
    auto held = std::find_if(endpoints.begin(), endpoints.end(), [&](const auto& each) { return each.id == endpoint; });
    ASSERT_NE(held, endpoints.end());
    EXPECT_EQ(held->macAddress, address);
    EXPECT_EQ(FindComputeSystem("Test")->State, platform::host::ComputeSystemState::Running);
    // TearDown only destroys the window held by the fixture, which is now the refused one, so the
    // first is destroyed here while its object still lives.
    DestroyWindow(first);
    Pump();
}

}  // namespace

// A toolbar command the service refuses is shown on the error page; the machine runs on,
// unless the command lost it (a restart whose new machine cannot be made), and then the
// window goes.
TEST_F(MainWindowTest, AFailingCommandIsShownAndEndsNothingItDidNotEnd) {
    WriteConfiguration(MinimalConfiguration);
    HWND created = CreateWindow();
    ASSERT_NE(created, nullptr);

    // The error number is again the signed form of the code: 0x80370105 - 2^32 = -2143878907.
    platform::host::InjectFailure("HcsPauseComputeSystem", static_cast<HRESULT>(0x80370105),
                                  R"({"Error":-2143878907,"ErrorMessage":"The operation is not allowed now."})");
    auto paused = AnswerErrorPage();
    PostMessageW(created, WM_COMMAND, MainWindowCommands::PauseVirtualMachineCommand, 0);
    Pump();
    EXPECT_EQ(paused.get(), L"[0x80370105] - The operation is not allowed now.");
    // Pumps once more after the page is closed, so that a window wrongly told to close would be
    // gone before the next check.
    Pump();
    EXPECT_TRUE(IsWindow(created));
    EXPECT_TRUE(window->VirtualMachineRunning);
    EXPECT_EQ(FindComputeSystem("Test")->State, platform::host::ComputeSystemState::Running);

    // Fails the second half of the restart: the old machine is given up, and no new one can be
    // made in its place.
    platform::host::InjectFailure("HcsCreateComputeSystem", static_cast<HRESULT>(0x80070005));
    auto restarted = AnswerErrorPage();
    PostMessageW(created, WM_COMMAND, MainWindowCommands::RestartVirtualMachineCommand, 0);
    Pump();
    // A search backwards from position 0 finds the text only at the very start, so this checks the
    // prefix. No message was injected, so the words after the code are left open.
    EXPECT_EQ(restarted.get().rfind(L"[0x80070005] - ", 0), 0u);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(created); }));
}
