// Reloading the configuration file into the running machine.
#include "window/MainWindowTestSupport.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/compute/ComputeHost.h"
#include "xamlhost/PageTestSupport.h"

namespace {

using namespace window_test;
using platform::host::FindComputeSystem;
using platform::host::ReceivedCalls;
using Texts = std::vector<std::string>;

// Runs ReloadConfiguration() against a simulated machine and checks what it leaves behind. The
// usual path is to start a machine from a JSON file, edit that file, reload, and compare the
// requests the host recorded, the file as written back and the window's reload report. The helpers
// below turn recorded calls into lists of strings, so one comparison covers content, order and
// count. The call record is shared state and must be cleared after the edit and before the reload,
// or earlier calls would be counted too. The last test takes the longer way through the window's
// command and its question page.
const char* Gpu = "Update VirtualMachine/ComputeTopology/Gpu";

// The modification requests the machine received, as "RequestType ResourcePath".
Texts Modifications() {
    Texts requests;
    // A call without a configuration parses as an empty object and yields a lone space, so it
    // still counts in an exact comparison.
    for (const auto& call : ReceivedCalls("HcsModifyComputeSystem")) {
        auto request = nlohmann::json::parse(call.arguments.value("configuration", "{}"));
        requests.push_back(request.value("RequestType", "") + " " + request.value("ResourcePath", ""));
    }
    return requests;
}

// The index counts from zero in the same order as Modifications(). Past the end the result is a
// JSON null, so a missing request fails the comparison instead of reading outside the list.
nlohmann::json SettingsOfModification(std::size_t index) {
    auto calls = ReceivedCalls("HcsModifyComputeSystem");
    if (index >= calls.size()) return nullptr;
    return nlohmann::json::parse(calls[index].arguments.value("configuration", "{}"))["Settings"];
}

// Gives one value for each call, an empty string where the argument is absent, so the size of the
// list is also the number of calls.
Texts Arguments(const char* function, const char* argument) {
    Texts values;
    for (const auto& call : ReceivedCalls(function)) values.push_back(call.arguments.value(argument, ""));
    return values;
}

// Looks the machine up by the name "Test", which the configurations here have to use. The result
// is a copy taken at this moment, or null if there is no such machine, so fetch it again after
// each reload.
nlohmann::json MachineDevices() {
    auto machine = FindComputeSystem("Test");
    return machine ? machine->Configuration["VirtualMachine"]["Devices"] : nlohmann::json();
}

// The JSON library keeps object members sorted by name as text, so the result does not show the
// order of insertion. Anything but an object gives an empty list.
Texts MemberNames(const nlohmann::json& object) {
    Texts names;
    if (object.is_object())
        for (const auto& item : object.items()) names.push_back(item.key());
    return names;
}

// The disconnection event passes its reason as a 32-bit integer, so the type tag and lVal have to
// be set together.
VARIANT DisconnectReason() {
    VARIANT reason;
    VariantInit(&reason);
    reason.vt = VT_I4;
    reason.lVal = 1;
    return reason;
}

// What each line of a report section is about: the text before its first colon.
std::vector<std::wstring> Subjects(const std::vector<std::wstring>& lines) {
    std::vector<std::wstring> subjects;
    // "Memory size: 2048 MB" becomes "Memory size". Without a colon, find returns npos and the
    // whole line is kept.
    for (const auto& line : lines) subjects.push_back(line.substr(0, line.find(L':')));
    return subjects;
}

// Call Start first, then Edit, then the window's ReloadConfiguration(). Files that a configuration
// names as disks or images are made with Touch before the step that attaches them.
class Reload : public MainWindowTest {
protected:
    // The file must exist before the window does, because start-up runs the machine from it. A
    // null handle means the window was not created, and tests assert on that first.
    HWND Start(const std::string& configuration) {
        WriteConfiguration(configuration);
        HWND created = CreateWindow();
        return created;
    }

    // Edits the file as the user would, starting from what start-up wrote.
    void Edit(const std::function<void(nlohmann::json&)>& edit) {
        // This is the object inside "Kivotos", without its wrapper, so the wrapper is put back
        // when writing.
        auto configuration = ReadConfiguration();
        edit(configuration);
        WriteConfiguration(nlohmann::json{{"Kivotos", configuration}}.dump(2));
        // Comes last, so that the record holds only what the following reload sends.
        platform::host::ClearReceivedCalls();
    }

    // A file the host takes for what its name says: a raw disk (an MBR) or an ISO image.
    void Touch(const std::string& name) {
        std::string bytes;
        if (name.ends_with(".iso")) {
            // Sectors of an ISO image are 2048 bytes and the first volume descriptor is in sector
            // 16, at offset 32768. Seventeen sectors are therefore the smallest file that holds
            // it.
            bytes.assign(17 * 2048, '\0');
            // The six bytes are the descriptor type 1 and the identifier CD001. The literal is in
            // two parts because C, D, 0 and 1 are hex digits too, and the \x escape would
            // otherwise swallow them.
            bytes.replace(16 * 2048, 6,
                          "\x01"
                          "CD001");
        } else {
            bytes.assign(512, '\0');
            // The boot signature 55 AA takes the last two bytes of the 512-byte sector.
            bytes[510] = '\x55';
            bytes[511] = '\xAA';
        }
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the host opens it.
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    // Configurations name files relative to the folder, while the host receives full paths. Use
    // this for what the host is expected to see.
    std::string Full(const char* name) const { return (folder / name).string(); }
};

TEST_F(Reload, AnUnchangedFileStillUpdatesTheGpuRewritesTheFileAndReplacesTheDisplayClient) {
    ASSERT_NE(Start(MinimalConfiguration), nullptr);
    const auto running = ReadConfiguration();
    // The same items in other formatting: only a rewrite brings the program's form back.
    WriteConfiguration(nlohmann::json{{"Kivotos", running}}.dump());
    const std::string edited = ReadConfigurationFile();
    platform::host::ClearReceivedCalls();
    // Control() answers with the current client, so the old one has to be remembered before it is
    // replaced.
    FakeRdpControl* control = &Control();

    window->ReloadConfiguration();

    EXPECT_EQ(Modifications(), Texts{Gpu});
    // The text differs while the parsed content on the next line is equal, which together prove a
    // rewrite that changed no setting.
    EXPECT_NE(ReadConfigurationFile(), edited);
    EXPECT_EQ(ReadConfiguration(), running);
    // The reload itself only asks the old client to disconnect and sets this flag. The replacement
    // waits for the disconnection event fired below.
    EXPECT_TRUE(window->RecreateDisplayPending);
    EXPECT_EQ(control->disconnects, 1);

    // The disconnection notice brings a new client, made from the configuration.
    control->Fire(MsTscAxEventId::OnDisconnected, {DisconnectReason()});
    EXPECT_FALSE(window->RecreateDisplayPending);
    // Zero disconnects and one connect belong to a fresh client; the old one already counted a
    // disconnect.
    EXPECT_EQ(Control().disconnects, 0);
    EXPECT_EQ(Control().connects, 1);
}

TEST_F(Reload, MemoryAndComPortsAreAppliedAndItemsThatNeedARestartAreWrittenBackAsTheyRun) {
    ASSERT_NE(Start(R"({"Kivotos": {"Type": "VirtualMachine", "Version": 1, "GuestType": "Linux", "Name": "Test",
        "ProcessorCount": 2, "MemorySize": 1024, "ComPorts": {"ComPort1": "\\\\.\\pipe\\Test.Com1"}}})"),
              nullptr);

    Edit([](nlohmann::json& configuration) {
        configuration["MemorySize"] = 2048;
        configuration["ProcessorCount"] = 8;
        // A change of letter case only names the same pipe.
        configuration["ComPorts"]["ComPort1"] = "\\\\.\\PIPE\\test.com1";
        configuration["ComPorts"]["ComPort2"] = "\\\\.\\pipe\\Test.Com2";
    });
    window->ReloadConfiguration();

    // Port numbers on the machine start at zero, so ComPort2 is port 1. ComPort1 sends nothing, as
    // its pipe is the same, and the processor count sends nothing either.
    EXPECT_EQ(Modifications(), (Texts{"Update VirtualMachine/ComputeTopology/Memory/SizeInMB",
                                      "Add VirtualMachine/Devices/ComPorts/1", Gpu}));
    EXPECT_EQ(SettingsOfModification(0), 2048);
    auto written = ReadConfiguration();
    EXPECT_EQ(written["MemorySize"], 2048);
    // The edit asked for 8, but the file goes back to the 2 the machine runs with.
    EXPECT_EQ(written["ProcessorCount"], 2);
    EXPECT_EQ(written["ComPorts"]["ComPort1"], "\\\\.\\pipe\\Test.Com1");
    EXPECT_EQ(written["ComPorts"]["ComPort2"], "\\\\.\\pipe\\Test.Com2");
    // The report names what was applied, and the processor count that waits, with the kept text.
    const auto& report = window->LastReloadReport;
    EXPECT_EQ(report.Applied,
              (std::vector<std::wstring>{L"Memory size: 2048 MB", L"COM port 2: \\\\.\\pipe\\Test.Com2"}));
    // ComPort1 is listed although its pipe did not change: its new spelling was not taken over
    // either.
    EXPECT_EQ(Subjects(report.NextStart),
              (std::vector<std::wstring>{L"Kivotos.ComPorts.ComPort1", L"Kivotos.ProcessorCount"}));
    // The suffix follows the complete file name, extension included.
    EXPECT_EQ(report.KeptCopy, configurationPath.wstring() + L".before");
    EXPECT_TRUE(report.Failed.empty());

    // This edit starts from the file just written back, in which ComPort2 already exists. Its new
    // pipe is therefore an update, while the emptied ComPort1 is a removal.
    Edit([](nlohmann::json& configuration) {
        configuration["ComPorts"]["ComPort1"] = "";
        configuration["ComPorts"]["ComPort2"] = "\\\\.\\pipe\\Other";
    });
    window->ReloadConfiguration();

    EXPECT_EQ(Modifications(),
              (Texts{"Remove VirtualMachine/Devices/ComPorts/0", "Update VirtualMachine/Devices/ComPorts/1", Gpu}));
    // A removal still carries settings, with an empty pipe name.
    EXPECT_EQ(SettingsOfModification(0), (nlohmann::json{{"NamedPipe", ""}}));
    auto ports = MachineDevices()["ComPorts"];
    EXPECT_EQ(MemberNames(ports), Texts{"1"});
    EXPECT_EQ(ports["1"]["NamedPipe"], "\\\\.\\pipe\\Other");
    // An emptied port leaves the file altogether rather than staying as an empty string.
    EXPECT_FALSE(ReadConfiguration()["ComPorts"].contains("ComPort1"));
}

TEST_F(Reload, AdaptersAreMatchedByEndpointIdAndOnlyTheChangedOnesAreReplaced) {
    const std::string disconnectedId = "5b4c2f0e-7d3a-4f7e-9c1a-2e3f4a5b6c7d";
    ASSERT_NE(Start(R"({"Kivotos": {"Type": "VirtualMachine", "Version": 1, "GuestType": "Linux", "Name": "Test",
        "ProcessorCount": 2, "MemorySize": 1024, "NetworkAdapters": [
          {"Connected": true}, {"Connected": true},
          {"Connected": false, "EndpointId": "5b4c2f0e-7d3a-4f7e-9c1a-2e3f4a5b6c7d"}, {"Connected": true}]}})"),
              nullptr);
    // The connected adapters were given no ids in the configuration, so the ids that start-up
    // assigned are read back from the file.
    const auto started = ReadConfiguration()["NetworkAdapters"];
    const std::string same = started[0]["EndpointId"], changed = started[1]["EndpointId"],
                      gone = started[3]["EndpointId"];
    std::string lowerMac = started[0]["MacAddress"];
    // tolower is undefined for negative values, hence the detour through unsigned char.
    for (char& c : lowerMac) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An address without any letters would be the same in lower case, and the comparison of
    // spellings would then test nothing.
    ASSERT_NE(lowerMac, started[0]["MacAddress"].get<std::string>());

    Edit([&](nlohmann::json& configuration) {
        auto& adapters = configuration["NetworkAdapters"];
        adapters[0]["MacAddress"] = lowerMac;             // the same address in other letters
        adapters[1]["MacAddress"] = "00-15-5D-AA-BB-CC";  // a new address
        adapters[2]["Connected"] = true;                  // was never attached
        // The new object has no EndpointId, so it cannot match the adapter it takes the place of.
        adapters[3] = {{"Connected", true}};              // the last one replaced by a new one
    });
    window->ReloadConfiguration();

    auto written = ReadConfiguration()["NetworkAdapters"];
    ASSERT_EQ(written.size(), 4u);
    // Falls back to an empty string, so a missing id shows up as a failed check below rather than
    // as an exception.
    const std::string added = written[3].value("EndpointId", "");
    // Both removals come before the first addition. The changed adapter is in both groups under
    // the same id, so its old attachment has to go before the new one arrives.
    EXPECT_EQ(Modifications(), (Texts{Gpu, "Remove VirtualMachine/Devices/NetworkAdapters/" + changed,
                                      "Remove VirtualMachine/Devices/NetworkAdapters/" + gone,
                                      "Add VirtualMachine/Devices/NetworkAdapters/" + changed,
                                      "Add VirtualMachine/Devices/NetworkAdapters/" + disconnectedId,
                                      "Add VirtualMachine/Devices/NetworkAdapters/" + added}));
    // Each removal deletes its endpoint; each addition first clears the id it will use.
    EXPECT_EQ(Arguments("HcnDeleteEndpoint", "id"), (Texts{changed, gone, changed, disconnectedId}));
    // Three additions create an endpoint each, but there are four deletions: two for the removals
    // and two for the additions whose id was in the file. The new adapter came without an id, so
    // it has nothing to clear.
    EXPECT_EQ(Arguments("HcnCreateEndpoint", "id").size(), 3u);

    // Unchanged adapters first, as they run, then the added ones.
    EXPECT_EQ(written[0], started[0]);
    EXPECT_EQ(written[1]["EndpointId"], changed);
    EXPECT_EQ(written[1]["MacAddress"], "00-15-5D-AA-BB-CC");
    EXPECT_EQ(written[2]["EndpointId"], disconnectedId);
    EXPECT_EQ(written[2]["Connected"], true);
    // The file gave this adapter no address; it receives one when it is attached.
    EXPECT_FALSE(written[2].value("MacAddress", "").empty());
    // An id is a GUID in text form without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(added.size(), 36u);
    Texts attached = MemberNames(MachineDevices()["NetworkAdapters"]);
    // The assigned ids are not known beforehand, so both lists are sorted and compared as sets.
    std::sort(attached.begin(), attached.end());
    Texts expected{same, changed, disconnectedId, added};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(attached, expected);
}

TEST_F(Reload, EachStepFailsAloneAndAnAdapterThatCannotBeAttachedLeavesNoEndpoint) {
    // The first disk is attached at start-up and must exist by then; the second is needed only for
    // the reload.
    Touch("a.vhdx");
    Touch("b.vhdx");
    ASSERT_NE(Start(R"({"Kivotos": {"Type": "VirtualMachine", "Version": 1, "GuestType": "Linux", "Name": "Test",
        "ProcessorCount": 2, "MemorySize": 1024, "ScsiDevices": [{"Type": "VirtualDisk", "Path": "a.vhdx"}]}})"),
              nullptr);
    Edit([](nlohmann::json& configuration) {
        configuration["NetworkAdapters"] = {{{"Connected", true}}};
        configuration["ScsiDevices"].push_back({{"Type", "VirtualDisk"}, {"Path", "b.vhdx"}});
    });
    // The GPU update and the adapter's addition are refused; the disk is still attached.
    platform::host::InjectFailure("HcsModifyComputeSystem", static_cast<HRESULT>(0x80370109),
                                  R"({"Error":-2143878903,"ErrorMessage":"The request was refused."})", 2);
    window->ReloadConfiguration();

    auto created = Arguments("HcnCreateEndpoint", "id");
    // The endpoint is created before the machine is asked to attach it, so there is one even
    // though the attachment is refused.
    ASSERT_EQ(created.size(), 1u);
    // Refused requests are recorded as well. The first two use up the injected failures and the
    // third, for the disk, succeeds.
    EXPECT_EQ(Modifications(), (Texts{Gpu, "Add VirtualMachine/Devices/NetworkAdapters/" + created[0],
                                      "Add VirtualMachine/Devices/Scsi/Kivotos Scsi Controller/Attachments/1"}));
    // The new adapter had no id to clear beforehand, so this single deletion is the clean-up after
    // the refusal.
    EXPECT_EQ(Arguments("HcnDeleteEndpoint", "id"), Texts{created[0]});
    auto written = ReadConfiguration();
    // The file describes the machine as it runs, so the refused adapter is not written.
    EXPECT_FALSE(written.contains("NetworkAdapters"));
    ASSERT_EQ(written["ScsiDevices"].size(), 2u);
    EXPECT_EQ(written["ScsiDevices"][1]["Path"], "b.vhdx");
    EXPECT_TRUE(window->RecreateDisplayPending);
    const auto& report = window->LastReloadReport;
    const std::wstring refused = L": [0x80370109] - The request was refused.";
    ASSERT_EQ(report.Failed.size(), 2u);
    EXPECT_EQ(report.Failed[0], ReloadText(L"ReloadReport/GpuText") + refused);
    // Only the end is compared, since the text before it describes the adapter.
    EXPECT_EQ(report.Failed[1].substr(report.Failed[1].size() - refused.size()), refused);
    // The report counts entries from one, so entry 2 is attachment 1 in the request above.
    EXPECT_EQ(report.Applied, std::vector<std::wstring>{L"Storage entry 2 (b.vhdx): attached"});
}

TEST_F(Reload, ScsiEntriesChangeByPositionOnlyWhenTheListDidNotGetShorter) {
    // The name missing.vhdx is left out on purpose; the second edit refers to it.
    for (const char* name : {"a.vhdx", "b.iso", "d.vhdx", "e.vhdx", "c.iso", "x.vhdx"}) Touch(name);
    ASSERT_NE(Start(R"({"Kivotos": {"Type": "VirtualMachine", "Version": 1, "GuestType": "Linux", "Name": "Test",
        "ProcessorCount": 2, "MemorySize": 1024, "ScsiDevices": [
          {"Type": "VirtualDisk", "Path": "a.vhdx"}, {"Type": "VirtualImage", "Path": "b.iso"},
          {"Type": "VirtualDisk", "Path": "d.vhdx"}]}})"),
              nullptr);
    const auto started = ReadConfiguration()["ScsiDevices"];

    // One entry fewer: nothing changes, not even the path that was edited.
    Edit([](nlohmann::json& configuration) {
        auto& entries = configuration["ScsiDevices"];
        // The third disk moves up to position 1, where the machine has an image. Matching by
        // position would now pair the wrong entries.
        entries.erase(entries.begin() + 1);
        entries[0]["Path"] = "e.vhdx";
    });
    window->ReloadConfiguration();
    EXPECT_EQ(Modifications(), Texts{Gpu});
    EXPECT_EQ(ReadConfiguration()["ScsiDevices"], started);

    Edit([](nlohmann::json& configuration) {
        configuration["ScsiDevices"] = {
            {{"Type", "VirtualDisk"}, {"Path", "A.VHDX"}},        // the same file in other letters
            {{"Type", "VirtualDisk"}, {"Path", "x.vhdx"}},        // another type: left alone
            {{"Type", "VirtualDisk"}, {"Path", "e.vhdx"}},        // another disk
            {{"Type", "VirtualDisk"}, {"Path", "missing.vhdx"}},  // no such file: not attached
            {{"Type", "VirtualImage"}, {"Path", "c.iso"}},
        };
    });
    window->ReloadConfiguration();

    const std::string attachments = "VirtualMachine/Devices/Scsi/Kivotos Scsi Controller/Attachments/";
    // Of five entries, 0 is the same file, 1 has another type and 3 has no file. That leaves an
    // update of 2 and an addition of 4, which keeps its own position as attachment number although
    // 3 stays free.
    EXPECT_EQ(Modifications(), (Texts{Gpu, "Update " + attachments + "2", "Add " + attachments + "4"}));
    // Access is granted just for the two files that are newly attached, not for those already in
    // use.
    EXPECT_EQ(Arguments("HcsGrantVmAccess", "filePath"), (Texts{Full("e.vhdx"), Full("c.iso")}));
    auto disks = MachineDevices()["Scsi"]["Kivotos Scsi Controller"]["Attachments"];
    EXPECT_EQ(MemberNames(disks), (Texts{"0", "1", "2", "4"}));
    EXPECT_EQ(disks["2"]["Path"], Full("e.vhdx"));
    // The written list has no gap: c.iso is attachment 4 on the machine but the fourth entry,
    // index 3, in the file. The first path keeps its running spelling.
    EXPECT_EQ(ReadConfiguration()["ScsiDevices"], (nlohmann::json{{{"Type", "VirtualDisk"}, {"Path", "a.vhdx"}},
                                                                  {{"Type", "VirtualImage"}, {"Path", "b.iso"}},
                                                                  {{"Type", "VirtualDisk"}, {"Path", "e.vhdx"}},
                                                                  {{"Type", "VirtualImage"}, {"Path", "c.iso"}}}));
}

TEST_F(Reload, DisplaySettingsGoThroughTheClientWhichKeepsTheValuesItRejects) {
    ASSERT_NE(Start(MinimalConfiguration), nullptr);
    // Set after start-up, so the refusal affects only the reload.
    Control().refused.insert("HotKeyCtrlEsc");
    Edit([](nlohmann::json& configuration) {
        configuration["Keyboard"] = {{"FullScreenHotkey", 13}, {"CtrlEscHotkey", 40}};
        configuration["EnhancedSession"] = {{"RedirectDrives", true}, {"Drives", {"D"}}};
    });
    window->ReloadConfiguration();

    EXPECT_TRUE(Control().Logged("HotKeyFullScreen=13"));
    // COM represents a true VARIANT_BOOL as -1.
    EXPECT_TRUE(Control().Logged("RedirectDrives=-1"));
    auto written = ReadConfiguration();
    // The refused CtrlEscHotkey of 40 is not written, while the accepted 13 is.
    EXPECT_EQ(written["Keyboard"], (nlohmann::json{{"FullScreenHotkey", 13}}));
    EXPECT_EQ(written["EnhancedSession"]["RedirectDrives"], true);
    EXPECT_EQ(written["EnhancedSession"]["Drives"], (nlohmann::json{"D"}));
}

TEST_F(Reload, TheCommandReloadsOnlyWhenTheQuestionIsAnsweredWithReloadAndReportsWhatHappened) {
    HWND created = Start(MinimalConfiguration);
    ASSERT_NE(created, nullptr);
    struct Case {
        const char* name;
        const wchar_t* button;
        // Null stands for the valid configuration.
        const char* text;  // the file as the user left it
        Texts requests;
        bool rewritten;
        std::wstring report;  // the start of the report's content; none for a cancelled reload
    };
    // The three leading bytes are cut off so that the rest can be parsed as JSON text.
    const std::string valid = ReadConfigurationFile().substr(3);
    const Case cases[] = {
        {"Reload", L"ReloadButton", nullptr, {Gpu}, true, ReloadText(L"ReloadReport/NothingChangedText")},
        {"Cancel", L"CancelButton", nullptr, {}, false, L""},
        {"Reload of a file that cannot be read",
         L"ReloadButton",
         "{\"Kivotos\": ",
         {},
         false,
         ReloadText(L"ReloadReport/NothingAppliedText") + L"\n\n" + ReloadText(L"ReloadReport/FailedHeading") +
             L"\n\u2022 " + ReloadText(L"ReloadReport/ReadText") + L": [0x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The valid file is written without indentation, so its text changes if the reload writes
        // it back. Without that difference the rewritten flag could not be checked.
        WriteConfiguration(c.text ? std::string(c.text) : nlohmann::json::parse(valid).dump());
        const std::string before = ReadConfigurationFile();
        platform::host::ClearReceivedCalls();
        const bool reported = !c.report.empty();
        // The pages are answered from a second thread, because this one is busy handling the
        // command inside Pump() while they are open.
        auto answered = std::async(std::launch::async, [created, button = c.button, reported] {
            HWND page = testing_pages::WaitForPageWindow(created);
            if (!page || !platform::xaml::ClickElement(page, button)) return std::wstring(L"<no question>");
            // A cancelled question is followed by no report, so waiting for a second page would be
            // pointless.
            if (!reported) return std::wstring();
            HWND report = nullptr;
            // The question's window may still be found for a moment after the click, so wait until
            // a different handle turns up.
            testing_pages::WaitFor([&] { return (report = testing_pages::WaitForPageWindow(created)) != page; });
            std::wstring content = platform::xaml::ReadElementText(report, L"ContentTextBlock").value_or(L"<none>");
            std::wstring title = platform::xaml::ReadElementText(report, L"InstructionTextBlock").value_or(L"<none>");
            platform::xaml::ClickElement(report, L"CloseButton");
            return title + L"|" + content;
        });
        // Posted rather than sent, so the command runs once Pump() fetches it.
        PostMessageW(created, WM_COMMAND, MainWindowCommands::ReloadVirtualMachineSettingsCommand, 0);
        Pump();

        const std::wstring seen = answered.get();
        // Compares the title, one separator and the start of the content. What follows, such as
        // the digits after "[0x", is left open.
        if (reported)
            EXPECT_EQ(seen.substr(0, ReloadReportTitle().size() + 1 + c.report.size()),
                      ReloadReportTitle() + L"|" + c.report);
        else
            EXPECT_EQ(seen, L"");
        EXPECT_EQ(Modifications(), c.requests);
        EXPECT_EQ(ReadConfigurationFile() != before, c.rewritten);
        EXPECT_TRUE(IsWindow(created));
        // The window has to accept input again before the next case posts its command, and that
        // may take a moment after the page closes.
        EXPECT_TRUE(testing_pages::WaitFor([&] { return IsWindowEnabled(created) != FALSE; }));
    }
}

}  // namespace
