// Closing the window of a running machine: the question, saving the state into a file, turning
// the machine off, and leaving it running.
#include "window/MainWindowTestSupport.h"

#include <fstream>
#include <string>
#include <vector>

#include "platform/host/compute/ComputeHost.h"
#include "xamlhost/PageTestSupport.h"

namespace {

using namespace window_test;
using platform::host::ComputeSystemState;
using platform::host::FindComputeSystem;
using platform::host::ReceivedCalls;

// The Gpu entry makes it visible, as Modify requests, when a close takes the GPU away from the
// machine and when it gives it back.
const char* ConfigurationWithGpu = R"({
  "Kivotos": {
    "Type": "VirtualMachine", "Version": 1, "GuestType": "Linux", "Name": "Test",
    "ProcessorCount": 2, "MemorySize": 1024,
    "Gpu": { "AssignmentMode": "Mirror" }
  }
})";

// What the window asked of its compute system, in order: the request's name, and for
// modifications the resource and the GPU mode it set.
std::vector<std::string> MachineRequests() {
    std::vector<std::string> requests;
    for (const auto& call : ReceivedCalls()) {
        const auto& name = call.function;
        if (name == "HcsModifyComputeSystem") {
            // The configuration is JSON text inside the call's arguments, so it is parsed on its
            // own. Switching the GPU off becomes "Modify VirtualMachine/ComputeTopology/Gpu
            // Disabled".
            auto request = nlohmann::json::parse(call.arguments.value("configuration", "{}"));
            requests.push_back("Modify " + request.value("ResourcePath", "") + " " +
                               request["Settings"].value("AssignmentMode", ""));
        } else if (name == "HcsPauseComputeSystem" || name == "HcsSaveComputeSystem" ||
                   name == "HcsResumeComputeSystem" || name == "HcsTerminateComputeSystem") {
            // Cuts the three letters of "Hcs" and the 13 of "ComputeSystem": HcsPauseComputeSystem
            // has 21 characters, which leaves the 5 of "Pause".
            requests.push_back(name.substr(3, name.size() - 3 - std::string("ComputeSystem").size()));
        }
    }
    return requests;
}

std::string GpuModeOfMachine() {
    auto machine = FindComputeSystem("Test");
    // A machine that is not there gives a text no GPU mode equals, so the comparison fails with a
    // readable value instead of following a null pointer.
    if (!machine) return "<no machine>";
    return machine->Configuration["VirtualMachine"]["ComputeTopology"]["Gpu"].value("AssignmentMode", "<none>");
}

// Each test starts a machine, sets a helper thread waiting for the question and then posts
// WM_CLOSE. The helper is needed because the question runs its own message loop on the test's
// thread, which therefore cannot click the button itself.
class Close : public MainWindowTest {
protected:
    // Answers the exit question, once it is shown over the window, by clicking `button`;
    // without a button the question's window is closed instead. False when no question came.
    static std::future<bool> AnswerQuestion(HWND window, std::wstring button) {
        // The handle and the button are captured by value, as the task outlives this call. The
        // future must be kept by the caller: one from std::async blocks in its destructor until
        // the task ends, so a dropped one would wait for a question that has not been asked yet.
        return std::async(std::launch::async, [window, button] {
            HWND page = testing_pages::WaitForPageWindow(window);
            if (!page) return false;
            // Posting does not wait for the page's thread; true says only that the message was
            // queued, not that the page has closed.
            if (button.empty()) return PostMessageW(page, WM_CLOSE, 0, 0) != FALSE;
            return platform::xaml::ClickElement(page, button);
        });
    }

    HWND Start(const char* configuration) {
        WriteConfiguration(configuration);
        HWND created = CreateWindow();
        // Forgets the requests that started the machine, so that MachineRequests lists only what
        // came after. It has to follow CreateWindow.
        platform::host::ClearReceivedCalls();
        return created;
    }
};

TEST_F(Close, SuspendSavesBesideTheConfigurationUnderTheDefaultNameAndTheNextStartResumes) {
    HWND created = Start(ConfigurationWithGpu);
    ASSERT_NE(created, nullptr);
    const auto saved = folder / "Test.SaveState.vmrs";

    auto answered = AnswerQuestion(created, L"SuspendButton");
    PostMessageW(created, WM_CLOSE, 0, 0);
    // The terminated machine's exit notice then closes the window without asking again.
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(created); }));
    EXPECT_TRUE(answered.get());

    // The order matters: the GPU goes first, the state is saved from a paused machine, and the
    // machine is ended only once its state is in the file.
    EXPECT_EQ(MachineRequests(), (std::vector<std::string>{"Modify VirtualMachine/ComputeTopology/Gpu Disabled",
                                                           "Pause", "Save", "Terminate"}));
    auto pause = ReceivedCalls("HcsPauseComputeSystem");
    ASSERT_EQ(pause.size(), 1u);
    EXPECT_TRUE(pause[0].arguments["options"].is_null());
    auto save = ReceivedCalls("HcsSaveComputeSystem");
    ASSERT_EQ(save.size(), 1u);
    // The options are compared as text. The JSON library keeps an object's keys sorted, so
    // SaveStateFilePath comes before SaveType however the two are written here.
    EXPECT_EQ(save[0].arguments.value("options", ""),
              nlohmann::json({{"SaveStateFilePath", saved.string()}, {"SaveType", "ToFile"}}).dump());

    EXPECT_TRUE(std::filesystem::exists(saved));
    // The configuration holds the bare file name, while the save request above was given the full
    // path.
    EXPECT_EQ(ReadConfiguration().value("SaveStateFile", ""), "Test.SaveState.vmrs");
    EXPECT_TRUE(quitPosted);

    // The next start restores the machine from the file, then removes it.
    window.reset();
    ASSERT_NE(CreateWindow(), nullptr);
    EXPECT_EQ(FindComputeSystem("Test")->RestoredFrom, saved.string());
    EXPECT_FALSE(std::filesystem::exists(saved));
    EXPECT_FALSE(ReadConfiguration().contains("SaveStateFile"));
    // The machine was saved with its GPU disabled, so the mode from the configuration has to be
    // applied again after the restore.
    EXPECT_EQ(GpuModeOfMachine(), "Mirror");
}

// A kill right after the save completed, before the configuration named it: the next start
// resumes the whole save when no run went on after it, and otherwise says so and keeps it.
TEST_F(Close, ASaveTheConfigurationDoesNotNameIsResumedOrKeptNeverDropped) {
    // Both cases use the same folder and the same file names, so the first has to end with its
    // machine off and its save gone before the second starts.
    for (bool laterRun : {false, true}) {
        SCOPED_TRACE(laterRun ? "a run went on after the save" : "the save is the machine's last state");
        const auto saved = folder / "Test.SaveState.vmrs";
        HWND created = Start(ConfigurationWithGpu);
        ASSERT_NE(created, nullptr);
        auto answered = AnswerQuestion(created, L"SuspendButton");
        PostMessageW(created, WM_CLOSE, 0, 0);
        ASSERT_TRUE(PumpUntil([&] { return !IsWindow(created); }));
        EXPECT_TRUE(answered.get());
        window.reset();
        ASSERT_TRUE(std::filesystem::exists(saved));
        auto configuration = ReadConfiguration();
        // Taking the name out again gives the state a kill would leave: a complete save on disk
        // and a configuration that does not mention it. The object is wrapped in "Kivotos" again
        // below, since ReadConfiguration returns only what is inside.
        configuration.erase("SaveStateFile");
        WriteConfiguration(nlohmann::json{{"Kivotos", configuration}}.dump());
        if (!laterRun) {
            ASSERT_NE(CreateWindow(), nullptr);
            EXPECT_EQ(FindComputeSystem("Test")->RestoredFrom, saved.string());
            EXPECT_FALSE(std::filesystem::exists(saved));
            // Off again, for the next case.
            auto off = AnswerQuestion(window->m_hWnd, L"PowerOffButton");
            // The handle is copied so that the condition keeps asking about this window, whatever
            // becomes of the member while the window is destroyed.
            HWND running = window->m_hWnd;
            PostMessageW(running, WM_CLOSE, 0, 0);
            ASSERT_TRUE(PumpUntil([&] { return !IsWindow(running); }));
            EXPECT_TRUE(off.get());
            window.reset();
            continue;
        }
        // A guest state file written after the save is the sign that the machine ran again. Five
        // seconds put the two times clearly apart, as the files were written close together.
        std::filesystem::last_write_time(folder / "Test.vmgs",
                                         std::filesystem::last_write_time(saved) + std::chrono::seconds(5));
        // The helper must be waiting before CreateWindow, which shows the error page before it
        // gives up and returns null.
        auto page = AnswerErrorPage();
        EXPECT_EQ(CreateWindow(), nullptr);
        EXPECT_NE(page.get().find(saved.wstring()), std::wstring::npos);
        EXPECT_TRUE(std::filesystem::exists(saved)) << "the save is kept";
    }
}

TEST_F(Close, AFailedSaveLeavesNoFileKeepsTheConfigurationAndTheMachineRunsOnWithItsGpu) {
    HWND created = Start(ConfigurationWithGpu);
    ASSERT_NE(created, nullptr);
    // The raw text is kept, so even a rewrite that changed nothing but the layout of the file
    // would be noticed.
    const std::string written = ReadConfigurationFile();
    // A file of an earlier save must neither survive nor be taken for this one.
    const auto saved = folder / "Test.SaveState.vmrs";
    std::ofstream(saved) << "an earlier state";
    // The Error number in the document is the same code read as a signed value: 0x80070070 is
    // -2147024784. The page is expected to show the code followed by the document's message.
    platform::host::InjectFailure("HcsSaveComputeSystem", static_cast<HRESULT>(0x80070070),
                                  R"({"Error":-2147024784,"ErrorMessage":"There is not enough space on the disk."})");

    auto answered = AnswerQuestion(created, L"SuspendButton");
    // Waiting for the answer first keeps this helper from taking the question for the error page.
    // wait() leaves the result in place for the get() below, and the reference stays valid because
    // `error` is declared later and so is destroyed, and joined, first.
    auto error = std::async(std::launch::async, [&answered] {
        // The error page comes once the question has been answered.
        answered.wait();
        return AnswerErrorPage().get();
    });
    PostMessageW(created, WM_CLOSE, 0, 0);
    Pump();

    EXPECT_TRUE(answered.get());
    EXPECT_EQ(error.get(), L"[0x80070070] - There is not enough space on the disk.");
    // What was done before the failure is undone in reverse: Resume answers Pause, then the GPU
    // gets its Mirror mode back. There is no Terminate, as the state was not saved.
    EXPECT_EQ(MachineRequests(),
              (std::vector<std::string>{"Modify VirtualMachine/ComputeTopology/Gpu Disabled", "Pause", "Save", "Resume",
                                        "Modify VirtualMachine/ComputeTopology/Gpu Mirror"}));
    EXPECT_FALSE(std::filesystem::exists(saved));
    EXPECT_EQ(ReadConfigurationFile(), written);
    // The configuration in memory must not name the file either, or a later write of it would
    // point the next start at a save that does not exist.
    EXPECT_TRUE(window->Configuration.SaveStateFile.empty());
    EXPECT_TRUE(IsWindow(created));
    EXPECT_TRUE(window->VirtualMachineRunning);
    EXPECT_EQ(FindComputeSystem("Test")->State, ComputeSystemState::Running);
    EXPECT_EQ(GpuModeOfMachine(), "Mirror");
}

TEST_F(Close, PowerOffPausesThenTerminatesAndLeavesTheFileUntouched) {
    HWND created = Start(ConfigurationWithGpu);
    ASSERT_NE(created, nullptr);
    const std::string written = ReadConfigurationFile();

    auto answered = AnswerQuestion(created, L"PowerOffButton");
    PostMessageW(created, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(created); }));
    EXPECT_TRUE(answered.get());

    // Nothing is saved here, so the GPU is left alone although the machine has one; only a suspend
    // switches it off.
    EXPECT_EQ(MachineRequests(), (std::vector<std::string>{"Pause", "Terminate"}));
    EXPECT_EQ(ReadConfigurationFile(), written);
    EXPECT_FALSE(std::filesystem::exists(folder / "Test.SaveState.vmrs"));
    EXPECT_EQ(FindComputeSystem("Test")->State, ComputeSystemState::Stopped);
}

TEST_F(Close, CancellingOrClosingTheQuestionKeepsTheMachineRunning) {
    HWND created = Start(MinimalConfiguration);
    ASSERT_NE(created, nullptr);
    const std::string written = ReadConfigurationFile();

    // Both rounds use the same window, so the second also shows that the question can be asked
    // again after it was turned down.
    for (const wchar_t* button : {L"CancelButton", L""}) {
        SCOPED_TRACE(*button ? "Cancel" : "the question's window closed");
        auto answered = AnswerQuestion(created, button);
        PostMessageW(created, WM_CLOSE, 0, 0);
        Pump();
        EXPECT_TRUE(answered.get());

        EXPECT_TRUE(IsWindow(created));
        // A window left disabled behind the closed question would take no input any more.
        EXPECT_TRUE(IsWindowEnabled(created));
        EXPECT_TRUE(MachineRequests().empty());
        EXPECT_EQ(FindComputeSystem("Test")->State, ComputeSystemState::Running);
        EXPECT_EQ(ReadConfigurationFile(), written);
        EXPECT_FALSE(quitPosted);
    }
}

TEST_F(Close, AStepTheMachineRefusesIsReportedAndTheWindowStays) {
    HWND created = Start(MinimalConfiguration);
    ASSERT_NE(created, nullptr);
    PostMessageW(created, WM_COMMAND, MainWindowCommands::PauseVirtualMachineCommand, 0);
    Pump();
    ASSERT_EQ(FindComputeSystem("Test")->State, ComputeSystemState::Paused);
    // Drops the pause made by the command, so that the one counted below is the close's own
    // attempt.
    platform::host::ClearReceivedCalls();

    // A paused machine refuses to be paused again.
    auto answered = AnswerQuestion(created, L"PowerOffButton");
    auto error = std::async(std::launch::async, [&answered] {
        answered.wait();
        return AnswerErrorPage().get();
    });
    PostMessageW(created, WM_CLOSE, 0, 0);
    Pump();

    EXPECT_TRUE(answered.get());
    // Searching backwards from position 0 tests for a prefix. The leading 8 marks a failed HRESULT
    // without tying the test to one code.
    EXPECT_EQ(error.get().rfind(L"[0x8", 0), 0u);
    // The close stops at the refused step: no Terminate follows, and no Resume either, since it
    // was the user who paused the machine.
    EXPECT_EQ(MachineRequests(), std::vector<std::string>{"Pause"});
    EXPECT_TRUE(IsWindow(created));
    EXPECT_EQ(FindComputeSystem("Test")->State, ComputeSystemState::Paused);
}

TEST_F(Close, APowerOffThatEndsTheMachineButFailsIsReportedAndTheWindowCloses) {
    HWND created = Start(MinimalConfiguration);
    ASSERT_NE(created, nullptr);
    const std::string written = ReadConfigurationFile();
    // The engine ends the machine but cannot write its guest state back, as with a full disk.
    platform::host::InjectFailure("guest-state:keep", HRESULT_FROM_WIN32(ERROR_DISK_FULL),
                                  R"({"ErrorMessage":"Cannot write the guest state file: No space left on device."})");

    auto answered = AnswerQuestion(created, L"PowerOffButton");
    auto error = std::async(std::launch::async, [&answered] {
        answered.wait();
        return AnswerErrorPage().get();
    });
    PostMessageW(created, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(created); })) << "the window could not be closed";
    Pump();

    EXPECT_TRUE(answered.get());
    EXPECT_EQ(error.get(), L"[0x80070070] - Cannot write the guest state file: No space left on device.");
    EXPECT_EQ(FindComputeSystem("Test")->State, ComputeSystemState::Stopped);
    EXPECT_EQ(ReadConfigurationFile(), written);
    EXPECT_TRUE(quitPosted);
    // The exit code carries the failure out, as the window that could have shown it is gone.
    EXPECT_EQ(quitCode, 1) << "a power off that failed is not a success";
}

TEST_F(Close, AGuestThatShutsDownWhileTheQuestionIsOpenClosesTheWindowAndEndsTheLoop) {
    HWND created = Start(MinimalConfiguration);
    ASSERT_NE(created, nullptr);

    // The guest is shut down only once the question is on screen. If no page came, the && skips
    // the shutdown and the result is false.
    auto shutDown = std::async(std::launch::async, [created] {
        return testing_pages::WaitForPageWindow(created) != nullptr && platform::host::ShutDownGuest("Test");
    });
    PostMessageW(created, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(created); }));
    EXPECT_TRUE(shutDown.get());

    // The question's own loop took the quit of the window's destruction; the program's loop
    // must still see one.
    Pump();
    EXPECT_TRUE(quitPosted);
    // The guest ended by itself, so neither a pause nor a terminate may be sent to it.
    EXPECT_EQ(MachineRequests(), std::vector<std::string>{});
}

// The saved state is named after the machine too, and lands beside the configuration whatever
// the name holds.
TEST_F(Close, TheSavedStateOfAMachineNamedLikeAPathStaysBesideTheConfiguration) {
    HWND created = Start(R"({"Kivotos": {"Type": "VirtualMachine", "Version": 1, "GuestType": "Linux",
                                         "Name": "../escaped", "ProcessorCount": 2, "MemorySize": 1024}})");
    ASSERT_NE(created, nullptr);
    auto answered = AnswerQuestion(created, L"SuspendButton");
    PostMessageW(created, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(created); }));
    EXPECT_TRUE(answered.get());
    // The slash becomes an underscore and the dots stay, so "../escaped" turns into one plain file
    // name. Used as a path, it would have put the file into the parent folder, which is checked
    // last.
    EXPECT_EQ(ReadConfiguration().value("SaveStateFile", ""), ".._escaped.SaveState.vmrs");
    EXPECT_TRUE(std::filesystem::exists(folder / ".._escaped.SaveState.vmrs"));
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "escaped.SaveState.vmrs"));
}

}  // namespace
