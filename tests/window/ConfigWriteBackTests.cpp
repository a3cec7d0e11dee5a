// The write-backs of start-up and reload keep the file's text when they lose part of it.
#include "window/MainWindowTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "window/ConfigWriteBack.h"

namespace {

using namespace window_test;

// Binary mode keeps a byte order mark and the line ends as they are on disk, so comparisons are
// exact. A file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The trace is on for the test; what it printed comes back from Stop().
class TraceCapture {
public:
    TraceCapture() {
        ::setenv("KIVOTOS_HOST_TRACE", "1", 1);
        ::testing::internal::CaptureStderr();
    }
    ~TraceCapture() {
        // A failed ASSERT leaves the test before its own call to Stop(); without this one the
        // capture and the variable would last into later tests.
        if (!stopped_) Stop();
    }
    std::string Stop() {
        // Set first, so that the destructor does not end the same capture a second time.
        stopped_ = true;
        ::unsetenv("KIVOTOS_HOST_TRACE");
        return ::testing::internal::GetCapturedStderr();
    }

private:
    bool stopped_ = false;
};

// Lines of the program's own trace (the host's are left out).
std::string ProgramLines(const std::string& trace) {
    std::string lines;
    for (std::size_t at = trace.find("[kivotos] "); at != std::string::npos; at = trace.find("[kivotos] ", at + 1)) {
        // The count takes in the line end: for "[kivotos] a\n" found at 0 the newline is at 11, so
        // 11 + 1 - 0 = 12 characters are copied.
        lines += trace.substr(at, trace.find('\n', at) + 1 - at);
    }
    return lines;
}

class ConfigWriteBack : public MainWindowTest {
protected:
    // The suffix follows the whole file name, extension included, so a copy lies beside the
    // configuration.
    std::filesystem::path Kept(const char* suffix = ".before") const { return configurationPath.string() + suffix; }
};

}  // namespace

TEST_F(ConfigWriteBack, StartUpKeepsTheTextOnceWhenReadingDropsWhatItHeld) {
    const std::string lossy = R"({"Kivotos": {"Type": "VirtualMachine", "GuestType": "Linux", "Name": "Test",
        "ProcessorCount": 2, "MemorySize": 1024, "SecureBoot": "yes", "ScsiDevices": {"Type": "VirtualImage"}}})";
    WriteConfiguration(lossy);
    // Read before the window exists, because start-up writes over the file.
    const std::string original = ReadConfigurationFile();
    TraceCapture trace;
    ASSERT_NE(CreateWindow(), nullptr);
    const std::string printed = ProgramLines(trace.Stop());

    EXPECT_EQ(ReadBytes(Kept()), original);
    EXPECT_FALSE(ReadConfiguration().contains("SecureBoot"));
    // The line is compared whole, so the order of the paths counts too: a dropped object is named
    // first and then the member lost with it.
    EXPECT_EQ(printed, "[kivotos] write-back of " + configurationPath.string() +
                           " changes Kivotos.ScsiDevices, Kivotos.ScsiDevices.Type, Kivotos.SecureBoot; the text "
                           "before is kept in " +
                           Kept().string() + "\n");

    // The written file loses nothing more: a restart keeps no other copy.
    DestroyWindow(window->m_hWnd);
    Pump();
    window.reset();
    ASSERT_NE(CreateWindow(), nullptr);
    EXPECT_EQ(ReadBytes(Kept()), original);
    // The first name is taken by a different text, so another lost text would have had to go here.
    EXPECT_FALSE(std::filesystem::exists(Kept(".before.2")));
}

TEST_F(ConfigWriteBack, TheProgramsOwnUpdatesAtStartUpKeepNothing) {
    WriteConfiguration(R"({"Kivotos": {"Type": "VirtualMachine", "GuestType": "Linux", "Name": "Test",
        "ProcessorCount": 2, "MemorySize": 1024, "SecureBoot": false, "NetworkAdapters": [{"Connected": true}]}})");
    TraceCapture trace;
    ASSERT_NE(CreateWindow(), nullptr);
    EXPECT_EQ(ProgramLines(trace.Stop()), "");
    EXPECT_FALSE(std::filesystem::exists(Kept()));
    // The adapter was written without an EndpointId and has one now, so start-up did write the
    // file; a value that is only added counts as no loss.
    EXPECT_FALSE(ReadConfiguration()["NetworkAdapters"][0].value("EndpointId", "").empty());
}

TEST_F(ConfigWriteBack, AReloadThatReplacesAnEditKeepsTheEditedText) {
    WriteConfiguration(MinimalConfiguration);
    ASSERT_NE(CreateWindow(), nullptr);
    auto configuration = ReadConfiguration();
    configuration["ProcessorCount"] = 8;
    WriteConfiguration(nlohmann::json{{"Kivotos", configuration}}.dump(2));
    // Taken before the reload, which puts the running window's value back over the edit.
    const std::string edited = ReadConfigurationFile();

    TraceCapture trace;
    window->ReloadConfiguration();
    const std::string printed = ProgramLines(trace.Stop());

    // The edit to 8 does not survive: the reload writes the 2 that the window started with.
    EXPECT_EQ(ReadConfiguration()["ProcessorCount"], 2);
    EXPECT_EQ(ReadBytes(Kept()), edited);
    // The semicolon straight after the path shows that no other path is listed.
    EXPECT_NE(printed.find("changes Kivotos.ProcessorCount;"), std::string::npos) << printed;
}

// One copy a text: a copy of the same text is found again, one of another text is never
// replaced, and the next free name takes the new text.
TEST_F(ConfigWriteBack, EachLostTextIsKeptOnceUnderTheFirstFreeName) {
    const std::wstring path = configurationPath.wstring();
    const std::string first = "\xEF\xBB\xBF{\"first\": 1}", second = "\xEF\xBB\xBF{\"second\": 2}";
    // Occupies the second name with foreign text, so the second lost text has to skip from
    // ".before" to ".before.3".
    std::ofstream(Kept(".before.2"), std::ios::binary) << "not a configuration";

    EXPECT_EQ(KeepConfigText(path, first), Kept().wstring());
    EXPECT_EQ(KeepConfigText(path, first), Kept().wstring());
    EXPECT_EQ(KeepConfigText(path, second), Kept(".before.3").wstring());
    EXPECT_EQ(KeepConfigText(path, second), Kept(".before.3").wstring());

    EXPECT_EQ(ReadBytes(Kept()), first);
    EXPECT_EQ(ReadBytes(Kept(".before.2")), "not a configuration");
    EXPECT_EQ(ReadBytes(Kept(".before.3")), second);
}
