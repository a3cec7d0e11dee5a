// The signals a logout, a service manager and a terminal send: the program closes as the close
// question's default answer would (the machine saved, the configuration naming the save), and
// with nothing to save it just ends.
#include <signal.h>

#include <chrono>
#include <thread>

#include "ProgramTestSupport.h"

namespace {

using namespace integration;

const char* Machine = R"({
  "Kivotos": {
    "Type": "VirtualMachine", "Version": 1, "GuestType": "Linux", "Name": "Test",
    "ProcessorCount": 2, "MemorySize": 1024
  }
})";

struct Signal {
    int number;
    const char* name;
};

const Signal Signals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};

class SessionEndTest : public ProgramTest {
protected:
    // Starts the program, waits until its standard error shows `ready`, sends `signal` and
    // returns the exit code (or STILL_ACTIVE when it did not end within `limit`).
    DWORD SignalOnceReady(const std::vector<std::string>& arguments, const std::string& scenario,
                          const std::string& ready, int signal, std::chrono::seconds limit = std::chrono::seconds(30)) {
        HANDLE process = Start(arguments, scenario);
        if (!process) {
            ADD_FAILURE() << "the program does not start";
            return STILL_ACTIVE;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Errors().find(ready) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
               WaitForSingleObject(process, 20) == WAIT_TIMEOUT) {
        }
        EXPECT_NE(Errors().find(ready), std::string::npos) << Errors();
        ::kill(platform::host::ChildProcessId(process), signal);
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(process, static_cast<DWORD>(limit.count() * 1000)) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process, &code);
        } else {
            ::kill(platform::host::ChildProcessId(process), SIGKILL);
            WaitForSingleObject(process, INFINITE);
        }
        CloseHandle(process);
        return code;
    }

    std::string Errors() const {
        std::ifstream errors(folder / "errors.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(errors), {});
    }
};

TEST_F(SessionEndTest, ARunningMachineIsSavedAndTheNextStartResumesIt) {
    for (const auto& signal : Signals) {
        SCOPED_TRACE(signal.name);
        WriteConfiguration(Machine);
        // Nobody answers anything: the run waits until the signal ends it.
        DWORD code = SignalOnceReady({configurationPath.string()}, "wait-window \"Test - Kivotos\"\nwait 60000\n",
                                     "user: wait 60000", signal.number);
        EXPECT_EQ(code, 0u) << Errors();
        const std::string saved = ReadConfiguration().value("SaveStateFile", "");
        ASSERT_EQ(saved, "Test.SaveState.vmrs") << Errors();
        EXPECT_TRUE(std::filesystem::exists(folder / saved));

        auto resumed = Run({configurationPath.string()},
                           "wait-window \"Test - Kivotos\"\nshutdown-guest\nwait-closed \"Test - Kivotos\"\n");
        EXPECT_EQ(resumed.exitCode, 0u) << resumed.errors;
        EXPECT_NE(resumed.errors.find("restored from"), std::string::npos) << resumed.errors;
    }
}

// The close question is up when the signal comes: it goes unanswered, and the default answer is taken.
TEST_F(SessionEndTest, AnOpenCloseQuestionGivesWayToTheDefaultAnswer) {
    WriteConfiguration(Machine);
    const std::string question = Localized(L"ExitConfirmationPage/GridTitleTextBlock/Text");
    DWORD code = SignalOnceReady(
        {configurationPath.string()},
        "wait-window \"Test - Kivotos\"\nclose \"Test - Kivotos\"\nwait-window \"" + question + "\"\nwait 60000\n",
        "user: wait 60000", SIGTERM);
    EXPECT_EQ(code, 0u) << Errors();
    EXPECT_EQ(ReadConfiguration().value("SaveStateFile", ""), "Test.SaveState.vmrs") << Errors();
}

TEST_F(SessionEndTest, TheQuickStartJustEnds) {
    const std::string title = Localized(L"QuickStartPage/GridTitleTextBlock/Text");
    for (const auto& signal : Signals) {
        SCOPED_TRACE(signal.name);
        DWORD code = SignalOnceReady({}, "wait-window \"" + title + "\"\nwait 60000\n", "user: wait 60000",
                                     signal.number, std::chrono::seconds(10));
        EXPECT_EQ(code, 0u) << Errors();
        EXPECT_EQ(Count(Errors(), "created, runtime id"), 0) << Errors();
    }
}

}  // namespace
