// The whole program on the built-in host: start, the machine's life in the window, the ways
// it ends, and what start-up does before a window exists.
#include "integration/ProgramTestSupport.h"

#include "platform/host/network/NetworkService.h"
#include "platform/user/VirtualUser.h"

#include <functional>

namespace {

using namespace integration;

const char* Machine = R"({
  "Kivotos": {
    "Type": "VirtualMachine", "Version": 1, "GuestType": "Linux", "Name": "Test",
    "ProcessorCount": 2, "MemorySize": 1024,
    "NetworkAdapters": [ { "Connected": true } ]
  }
})";

constexpr DWORD Cancelled = 0x800704C7;
constexpr DWORD NoInterface = 0x80004002;
constexpr DWORD Refused = 0xFFFFFFFF;

// The window shows its machine's name once the start is complete; acting before that would
// race the start itself.
const std::string Started = "wait-window \"Test - Kivotos\"\n";
const std::string ShutDown = Started + "shutdown-guest\nwait-closed \"Test - Kivotos\"\n";

std::string CloseWith(const char* button) {
    return Started + "close \"Test - Kivotos\"\nclick \"" + Localized(L"ExitConfirmationPage/GridTitleTextBlock/Text") +
           "\" " + button + "\n";
}

// The message page: its texts, then its close button.
std::string AnswerMessagePage(const std::string& instruction, const std::string& content) {
    std::string scenario;
    if (!instruction.empty())
        scenario += "expect Opal.Xaml.ContentWindow InstructionTextBlock \"" + instruction + "\"\n";
    scenario += "expect Opal.Xaml.ContentWindow ContentTextBlock \"" + content + "\"\n";
    return scenario + "click Opal.Xaml.ContentWindow CloseButton\n";
}

TEST_F(ProgramTest, AFirstStartFillsInTheConfigurationAndPowerOffEndsTheRun) {
    WriteConfiguration(Machine);
    auto run = Run({configurationPath.string()}, CloseWith("PowerOffButton"));
    EXPECT_EQ(run.exitCode, 0u) << run.errors;

    auto written = ReadConfiguration();
    EXPECT_EQ(written.value("GuestStateFile", ""), "Test.vmgs");
    EXPECT_EQ(written.value("RuntimeStateFile", ""), "Test.vmrs");
    EXPECT_FALSE(written["NetworkAdapters"][0].value("EndpointId", "").empty());
    EXPECT_FALSE(written["NetworkAdapters"][0].value("MacAddress", "").empty());
    EXPECT_TRUE(std::filesystem::exists(folder / "Test.vmgs"));
    EXPECT_TRUE(std::filesystem::exists(folder / "Test.vmrs"));
    EXPECT_NE(run.errors.find("-> Stopped (ForcedExit)"), std::string::npos) << run.errors;
    EXPECT_FALSE(written.contains("SaveStateFile"));
}

TEST_F(ProgramTest, ASavedStateIsResumedOnTheNextStartAndThenDeleted) {
    WriteConfiguration(Machine);
    auto saving = Run({configurationPath.string()}, CloseWith("SuspendButton"));
    ASSERT_EQ(saving.exitCode, 0u) << saving.errors;
    const std::string saved = ReadConfiguration().value("SaveStateFile", "");
    ASSERT_FALSE(saved.empty());
    ASSERT_TRUE(std::filesystem::exists(folder / saved));

    auto resuming = Run({configurationPath.string()}, ShutDown);
    EXPECT_EQ(resuming.exitCode, 0u) << resuming.errors;
    EXPECT_NE(resuming.errors.find("restored from"), std::string::npos) << resuming.errors;
    EXPECT_FALSE(std::filesystem::exists(folder / saved));
    EXPECT_FALSE(ReadConfiguration().contains("SaveStateFile"));
}

TEST_F(ProgramTest, AGuestShutDownClosesTheWindowWithoutAsking) {
    WriteConfiguration(Machine);
    // Were the exit page shown, nobody would answer it and the run would not end.
    auto run = Run({configurationPath.string()}, ShutDown);
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    EXPECT_NE(run.errors.find("Running -> Stopped (GracefulExit)"), std::string::npos) << run.errors;
}

// The virtual user's wait for a session holds each switch until the session before it is open.
TEST_F(ProgramTest, TheUserWaitsForTheSessionItNamesBeforeSwitching) {
    WriteConfiguration(Machine);
    const std::string toggle = "click \"Test - Kivotos\" EnhancedSessionButton\n";
    auto run = Run({configurationPath.string()}, Started + "wait-session basic\n" + toggle + "wait-session enhanced\n" +
                                                     toggle + "wait-session basic\n" + ShutDown);
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    const auto opened = [&](const char* kind) {
        return Count(run.errors, std::string(kind) + " session of 'Test' opened");
    };
    EXPECT_EQ(opened("basic"), 2) << run.errors;
    EXPECT_EQ(opened("enhanced"), 1) << run.errors;
}

TEST_F(ProgramTest, ARestartReplacesTheMachineAndTheWindowFollowsTheNewOne) {
    WriteConfiguration(Machine);
    // The wait lets the new machine start: nothing the scenario can wait for tells it from the
    // old one, which the guest's shutdown must not reach.
    auto run = Run({configurationPath.string()},
                   Started + "click \"Test - Kivotos\" RestartVirtualMachineButton\nwait 1000\n" + ShutDown);
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    EXPECT_EQ(Count(run.errors, "created, runtime id"), 2) << run.errors;
    EXPECT_EQ(Count(run.errors, "Created -> Running"), 2) << run.errors;
    // The window closed on the new machine's exit: it is subscribed to that one.
    EXPECT_EQ(Count(run.errors, "(GracefulExit)"), 1) << run.errors;
}

TEST_F(ProgramTest, AFailingStartShowsTheErrorPageAndEndsTheRun) {
    WriteConfiguration(Machine);
    auto run = Run({configurationPath.string()},
                   "expect Opal.Xaml.ContentWindow InstructionTextBlock \"" +
                       Localized(L"Messages/ErrorInstructionText") + "\"\nclick Opal.Xaml.ContentWindow CloseButton\n",
                   {{"KIVOTOS_HOST_FAULTS", "HcsStartComputeSystem=0x80370110"}});
    EXPECT_EQ(run.exitCode, Refused) << run.errors;
}

TEST_F(ProgramTest, HostChecksShowTheirMessageAndEndWithTheirCode) {
    WriteConfiguration(Machine);
    struct Case {
        const char* setting;
        const char* value;
        std::string instruction;
        std::string content;
        DWORD exitCode;
    } cases[] = {
        {"KIVOTOS_HOST_FAULTS", "HcsGetServiceProperties=0x8037011B",
         Localized(L"Messages/AccessDeniedInstructionText"), Localized(L"Messages/AccessDeniedContentText"),
         0x8037011B},
        {"KIVOTOS_HOST_FAULTS", "HcsGetServiceProperties=0x80370114",
         Localized(L"Messages/HyperVNotAvailableInstructionText"), Localized(L"Messages/HyperVNotAvailableContentText"),
         0x80370114},
        // Any other refusal: its own message is the instruction (the system's text for a bare
        // code), there is no content.
        {"KIVOTOS_HOST_FAULTS", "HcsGetServiceProperties=0x80070005", "Access is denied.", "", 0x80070005},
        {"KIVOTOS_HOST_VMMS", "disabled", Localized(L"Messages/VMMSNotAvailableInstructionText"),
         Localized(L"Messages/VMMSNotAvailableContentText"), NoInterface},
        {"KIVOTOS_HOST_VMMS", "missing", Localized(L"Messages/VMMSNotAvailableInstructionText"),
         Localized(L"Messages/VMMSNotAvailableContentText"), NoInterface},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + "=" + c.value);
        auto run = Run({configurationPath.string()}, AnswerMessagePage(c.instruction, c.content),
                       {{c.setting, c.value}});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        // Nothing was started.
        EXPECT_FALSE(std::filesystem::exists(folder / "Test.vmgs"));
    }
}

// A host state folder another user could write to is refused by name, and nothing starts.
TEST_F(ProgramTest, AHostStateFolderOthersCanWriteToIsRefusedByName) {
    WriteConfiguration(Machine);
    const auto shared = folder.parent_path() / "shared-host";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const std::string instruction = "The host state folder '" + shared.string() +
                                    "' grants other users access (mode 1777); the host keeps its state only in a "
                                    "folder of its own user that grants nobody else anything";
    auto run = Run({configurationPath.string()}, AnswerMessagePage(instruction, ""),
                   {{"KIVOTOS_HOST_STATE", shared.string()}});
    EXPECT_EQ(run.exitCode, 0x80070005u) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(folder / "Test.vmgs"));
    EXPECT_TRUE(std::filesystem::is_empty(shared));
}

// A start killed at any moment leaves no endpoint behind that nothing records: once the
// process is gone and no machine holds them, the host takes its endpoints back.
TEST_F(ProgramTest, AKilledRunLeavesNoEndpointOnTheHost) {
    WriteConfiguration(Machine);
    HANDLE process = Start({configurationPath.string()}, "wait 60000\n");
    ASSERT_NE(process, nullptr);
    for (int i = 0; i < 3000 && platform::host::NetworkEndpoints().empty(); ++i) Sleep(5);
    EXPECT_EQ(platform::host::NetworkEndpoints().size(), 1u);
    ::kill(platform::host::ChildProcessId(process), SIGKILL);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    EXPECT_TRUE(platform::host::NetworkEndpoints().empty());

    // The next start runs as if nothing had happened.
    auto run = Run({configurationPath.string()}, ShutDown);
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
}

TEST_F(ProgramTest, AStoppedVmmsIsStartedAndTheRunGoesOn) {
    WriteConfiguration(Machine);
    auto run = Run({configurationPath.string()}, ShutDown, {{"KIVOTOS_HOST_VMMS", "stopped"}});
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
}

TEST_F(ProgramTest, ANonElevatedStartRelaunchesThroughTheElevationPrompt) {
    WriteConfiguration(Machine);
    // Declined, by the scenario or by nobody being there to answer: no page, the cancel code.
    auto declined = Run({configurationPath.string()}, "elevation no\n", {{"KIVOTOS_HOST_ELEVATED", "0"}});
    EXPECT_EQ(declined.exitCode, Cancelled) << declined.errors;
    auto unanswered = Run({configurationPath.string()}, "", {{"KIVOTOS_HOST_ELEVATED", "0"}});
    EXPECT_EQ(unanswered.exitCode, Cancelled) << unanswered.errors;
    EXPECT_FALSE(std::filesystem::exists(folder / "Test.vmgs"));

    // Agreed: the elevated copy runs the machine (and the rest of the scenario) while this
    // process waits, then this one ends with 0 whatever the copy's code.
    auto agreed = Run({configurationPath.string()}, "elevation yes\n" + ShutDown, {{"KIVOTOS_HOST_ELEVATED", "0"}});
    EXPECT_EQ(agreed.exitCode, 0u) << agreed.errors;
    EXPECT_EQ(Count(agreed.errors, "(GracefulExit)"), 1) << agreed.errors;
    EXPECT_TRUE(std::filesystem::exists(folder / "Test.vmgs"));
}

TEST_F(ProgramTest, APackagedStartRunsATemporaryCopyAndRemovesItAfterwards) {
    WriteConfiguration(Machine);
    const auto package = folder / "package";
    std::filesystem::create_directories(package);
    std::filesystem::copy_file(ProgramPath, package / "Kivotos.exe");
    std::filesystem::copy(std::filesystem::path(ProgramPath).parent_path() / "resources", package / "resources",
                          std::filesystem::copy_options::recursive);
    // The index names where the pages and texts are, so that a copy of the program finds them.
    std::ofstream(package / "resources.pri") << (package / "resources").string() << "\n";
    std::ofstream(package / "Opal.Xaml.Styles.SunValley.xbf") << "styles";

    const std::string packaged = (package / "Kivotos.exe").string();
    auto run = Run({configurationPath.string()}, "elevation yes\n" + ShutDown,
                   {{"KIVOTOS_HOST_PACKAGE_ROOT", package.string()}}, packaged);
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    EXPECT_EQ(Count(run.errors, "(GracefulExit)"), 1) << run.errors;
    const auto perUser = folder.parent_path() / "data";
    std::vector<std::filesystem::path> left;
    for (const auto& each : std::filesystem::recursive_directory_iterator(perUser))
        if (each.path().filename() == "Kivotos.exe") left.push_back(each.path());
    EXPECT_TRUE(left.empty());

    // Without the files the copy cannot be made: the error page, and its code.
    std::filesystem::remove(package / "resources.pri");
    auto failing = Run({configurationPath.string()},
                       "expect Opal.Xaml.ContentWindow InstructionTextBlock \"" +
                           Localized(L"Messages/ErrorInstructionText") +
                           "\"\nclick Opal.Xaml.ContentWindow CloseButton\n",
                       {{"KIVOTOS_HOST_PACKAGE_ROOT", package.string()}}, packaged);
    EXPECT_EQ(failing.exitCode, 0x80070002u) << failing.errors;
}

TEST_F(ProgramTest, TheCommandLineNamesTheConfiguration) {
    const auto spaced = folder / "My Machine.kvt";
    const auto quoted = folder / "say \"hi\".kvt";
    const auto backslashed = folder / "odd name\\";
    for (const auto& path : {spaced, quoted, folder / "a\"b.kvt", backslashed}) WriteConfiguration(Machine, path);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        DWORD exitCode;
        // The machines of all these files share one guest state file, the first one's: each
        // other file is asked whether it may use it.
        bool sharesAnothersGuestState = false;
    } cases[] = {
        // One argument with a space: it arrives in quotes, and is opened without them.
        {"quoted path", {spaced.string()}, 0},
        // Split at the space: the remainder keeps it.
        {"unquoted path", {(folder / "My").string(), "Machine.kvt"}, 0},
        {"options first", {"--a=1", "-c", spaced.string()}, 0},
        // Options after the file are part of the path, which then does not exist.
        {"option after the file", {spaced.string(), "--x"}, Refused},
        // Every name the system allows opens, quotes and backslashes included.
        {"quotes in the name", {quoted.string()}, 0, true},
        {"quote without a space", {(folder / "a\"b.kvt").string()}, 0, true},
        {"name ending in a backslash", {backslashed.string()}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string scenario = c.exitCode == 0 ? ShutDown : "click Opal.Xaml.ContentWindow CloseButton\n";
        if (c.sharesAnothersGuestState) scenario = "outside-files allow\n" + scenario;
        auto run = Run(c.arguments, scenario);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
    }
    EXPECT_EQ(ReadConfiguration(spaced).value("GuestStateFile", ""), "Test.vmgs");
    EXPECT_TRUE(std::filesystem::exists(folder / "Test.vmgs"));
}

TEST_F(ProgramTest, WithoutAConfigurationTheQuickStartPageDecides) {
    WriteConfiguration(Machine);
    const std::string title = Localized(L"QuickStartPage/GridTitleTextBlock/Text");
    // Closed without a choice: nothing more happens.
    auto closed = Run({"-a", "-b"}, "wait-window \"" + title + "\"\nclose \"" + title + "\"\n");
    EXPECT_EQ(closed.exitCode, 0u) << closed.errors;
    EXPECT_EQ(Count(closed.errors, "created, runtime id"), 0) << closed.errors;

    // An existing configuration chosen there runs as if it had been named.
    auto chosen = Run({}, "choose-file \"" + configurationPath.string() + "\"\nclick \"" + title +
                              "\" OpenConfigurationButton\n" + ShutDown);
    EXPECT_EQ(chosen.exitCode, 0u) << chosen.errors;
    EXPECT_TRUE(std::filesystem::exists(folder / "Test.vmgs"));
}

TEST_F(ProgramTest, AScenarioThatCannotBePlayedEndsTheRunWithItsOwnCode) {
    WriteConfiguration(Machine);
    auto run = Run({configurationPath.string()}, "wait-state Running\nfly-away\n");
    EXPECT_EQ(run.exitCode, platform::user::ScenarioFailedExitCode);
    EXPECT_NE(run.errors.find("line 2"), std::string::npos) << run.errors;
}

}  // namespace

namespace {

using namespace integration;

// The reload's report, as the user reads it after editing the file of the running machine.
TEST_F(ProgramTest, TheReloadReportsWhatWasAppliedWhatWaitsForTheNextStartAndWhatFailed) {
    const std::string report = "\"" + Localized(L"ReloadReport/InstructionText") + "\"";
    auto line = [&](const std::string& text) {
        return "expect-line " + report + " ContentTextBlock \"" + text + "\"\n";
    };
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        std::vector<std::string> lines;  // what the page shows, line by line (among others)
        bool kept;                       // the text before the write-back is kept beside the file
    };
    const std::string kept = (folder / "Test.kvt.before").string();
    const Case cases[] = {
        {"nothing changed", [](nlohmann::json&) {}, {Localized(L"ReloadReport/NothingChangedText")}, false},
        {"applied and waiting for the next start",
         [](nlohmann::json& c) {
             c["MemorySize"] = 2048;
             c["ProcessorCount"] = 4;
             c["Tpm"] = true;
         },
         {Localized(L"ReloadReport/AppliedHeading"), "\u2022 Memory size: 2048 MB",
          Localized(L"ReloadReport/NextStartHeading"),
          "\u2022 Kivotos.ProcessorCount: the running machine's value is written back: 4 becomes 2",
          "\u2022 Kivotos.Tpm: the running machine's value is written back: true becomes false",
          FormatNarrow(Localized(L"ReloadReport/KeptCopyText").c_str(), kept.c_str())},
         true},
        {"a step that fails",
         [](nlohmann::json& c) {
             c["ScsiDevices"] = {{{"Type", "VirtualDisk"}, {"Path", "missing.vhdx"}}};
         },
         {Localized(L"ReloadReport/NothingAppliedText"), Localized(L"ReloadReport/FailedHeading"),
          "\u2022 Storage entry 1 (missing.vhdx): [0x80070002] - " + Localized(L"ReloadReport/MissingFileText"),
          "\u2022 Kivotos.ScsiDevices[0]: entry dropped: the running machine does not have it"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(kept);
        WriteConfiguration(Machine);
        // The reload waits for the test's edit, which the test signs with a file of its own.
        const auto editDone = folder / "edit-done";
        std::filesystem::remove(editDone);
        std::string scenario = Started + "wait-file \"" + editDone.string() +
                               "\"\nclick \"Test - Kivotos\" ReloadSettingsButton\nclick \"" +
                               Localized(L"ReloadConfirmationPage/GridTitleTextBlock/Text") + "\" ReloadButton\n";
        for (const auto& text : c.lines) scenario += line(text);
        scenario += "click " + report + " CloseButton\nwait-closed " + report + "\n" + ShutDown;
        HANDLE program = Start({configurationPath.string()}, scenario);
        ASSERT_NE(program, nullptr);
        // The user edits the file once start-up has written it back: the window shows the name then.
        auto errors = [&] {
            std::ifstream file(folder / "errors.txt", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(file), {});
        };
        for (int attempt = 0; attempt < 3000 && errors().find("user: wait-file") == std::string::npos; ++attempt)
            Sleep(10);
        ASSERT_NE(errors().find("user: wait-file"), std::string::npos) << "the window never opened\n" << errors();
        auto configuration = ReadConfiguration();
        c.edit(configuration);
        WriteConfiguration(nlohmann::json{{"Kivotos", configuration}}.dump(2));
        std::ifstream editedFile(configurationPath, std::ios::binary);
        const std::string edited((std::istreambuf_iterator<char>(editedFile)), {});
        std::ofstream(editDone) << "edited";

        ASSERT_EQ(WaitForSingleObject(program, 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(program, &code);
        CloseHandle(program);
        EXPECT_EQ(code, 0u) << errors();
        EXPECT_EQ(std::filesystem::exists(kept), c.kept);
        if (c.kept) {
            std::ifstream copy(kept, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), edited);
        }
    }
}

}  // namespace
