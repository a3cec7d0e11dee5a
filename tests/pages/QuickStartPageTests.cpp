/*
 * Tests the start-up wizard from its buttons to the files it writes. The fixture runs the wizard
 * on its own thread, where a string lent to the page receives the chosen path, and the thread
 * hands that string back through a future once the window has closed. File dialogs are answered by
 * a scripted agent that takes its answers in order and keeps the requests, so answers have to be
 * queued before the click that needs them. The tests then compare those requests, the notices
 * shown over the wizard, the configurations read back from disk and the path returned.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <optional>

#include "FilesTemporaryFolder.h"
#include "config/ConfigReader.h"
#include "pages/PagesTestSupport.h"
#include "pages/QuickStartPage.h"
#include "pages/ScriptedUserAgent.h"
#include "platform/testing/HostCallLog.h"
#include "support/ConfigurationReference.h"
#include "support/Files.h"
#include "support/Text.h"
#include "xamlhost/ContentWindow.h"
#include "xamlhost/LocalizedStrings.h"

namespace {

using namespace testing_pages;
using platform::xaml::ClickElement;
using FileTypes = std::vector<std::pair<std::wstring, std::wstring>>;

// One mask for the open and save dialogs alike; the tests require all of its bits and allow others
// besides.
constexpr DWORD addedOptions = 0x2000048;

std::wstring Localized(const wchar_t* key) { return GetLocalizedStringOrKey(key).str(); }

// Returns 0 if the path cannot be examined, which the caller takes to mean that there is no such
// volume.
dev_t DeviceOf(const std::filesystem::path& path) {
    struct stat information {};
    return ::stat(path.c_str(), &information) == 0 ? information.st_dev : 0;
}

class QuickStart : public PageTest {
protected:
    // The environment belongs to the whole process, so TearDown removes the variable again before
    // other tests run.
    void SetUp() override { setenv("KIVOTOS_HOST_OPENER", "none", 1); }
    // Closing the window is what lets the wizard's thread finish, so it comes before get(), which
    // waits for that thread. The future is no longer valid if Result has already taken the value,
    // and both checks also cover a test that never called Start.
    void TearDown() override {
        if (wizard_ && IsWindow(wizard_)) platform::windowing::UserClose(wizard_);
        if (run_.valid()) run_.get();
        unsetenv("KIVOTOS_HOST_OPENER");
    }

    // Runs the wizard as start-up does: in a top-level content window, until that window has
    // closed; then the path string start-up lent it is the result.
    void Start(bool withPath = true) {
        run_ = std::async(std::launch::async, [withPath] {
            EXPECT_EQ(InitializeXamlForThread(), S_OK);
            HWND window = CreateWindowExW(0, ContentWindowClassName, L"", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                          nullptr, nullptr);
            // The string is declared outside the inner block so that it outlives the page that
            // holds a pointer to it. The block itself makes this function let go of the page
            // before XAML is shut down on the thread.
            std::wstring path;
            {
                auto page = winrt::make<Kivotos::QuickStartPage>(window, withPath ? &path : nullptr);
                page->InitializeComponent();
                ShowXamlWindow(window, 460, 460, page, nullptr);
            }
            UninitializeXamlForThread();
            return path;
        });
        // The window is created with an empty title, so matching the localized one finds it when
        // the page has set its text. Requiring no owner keeps out the pages that are shown over
        // another window.
        WaitFor([&] {
            for (const auto& window : platform::windowing::ListTopLevelWindows())
                if (window.className == ContentWindowClassName && window.visible && !window.owner &&
                    window.text == Localized(L"QuickStartPage/GridTitleTextBlock/Text")) {
                    wizard_ = window.window;
                    return true;
                }
            return false;
        });
        ASSERT_NE(wizard_, nullptr);
    }

    // The path the wizard handed back, once its window has closed.
    std::optional<std::wstring> Result() {
        // A timeout gives no value, which differs from the empty path of a wizard closed without a
        // choice, so comparing with L"" still catches a wizard that hangs. get() empties the
        // future, so a test can take the result once.
        if (run_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
        return run_.get();
    }

    // Waits until the wizard's flows have asked `count` dialogs.
    std::vector<ScriptedUserAgent::Seen> Requests(std::size_t count) { return agent_->WaitForRequests(count); }
    // Waits until the last dialog has given the wizard's window back.
    void WaitForWizardInput() {
        EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(wizard_) != FALSE; }));
    }

    bool HasOwnedWindow() {
        for (const auto& window : platform::windowing::ListTopLevelWindows())
            if (window.owner == wizard_) return true;
        return false;
    }

    ScopedScriptedUserAgent agent_;
    TemporaryFolder folder_;
    HWND wizard_ = nullptr;
    // Declared last and therefore destroyed first: the destructor of a future from std::async
    // waits for its thread, and the agent and the folder are still there while it does.
    std::future<std::wstring> run_;
};

FileTypes ConfigurationTypes() {
    return {{Localized(L"QuickStartPage/ConfigurationFileTypeName") + L" (*.kvt)", L"*.kvt"}};
}

}  // namespace

TEST_F(QuickStart, OpeningAConfigurationClosesTheWizardWithItsPath) {
    // The file starts with the three bytes of a UTF-8 byte order mark, followed by an empty JSON
    // object.
    WriteBytes(folder_ / "machine.kvt", "\xEF\xBB\xBF{}");
    agent_->Answer(folder_.Wide("machine.kvt"));
    Start();
    EXPECT_NE(SendMessageW(wizard_, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(wizard_, WM_GETICON, ICON_SMALL, 0), 0);

    EXPECT_TRUE(ClickElement(wizard_, L"OpenConfigurationButton"));
    // Waiting for the result first means the wizard's thread has ended, so the requests can then
    // be read without another wait.
    EXPECT_EQ(Result(), folder_.Wide("machine.kvt"));
    auto seen = agent_->Requests();
    ASSERT_EQ(seen.size(), 1u);
    const auto& request = seen[0].request;
    EXPECT_FALSE(request.save);
    EXPECT_EQ(request.owner, wizard_);
    EXPECT_TRUE(seen[0].ownerDisabled);
    EXPECT_EQ(request.options & addedOptions, addedOptions);
    EXPECT_EQ(request.fileTypes, ConfigurationTypes());
    EXPECT_EQ(request.fileTypeIndex, 1u);
    EXPECT_EQ(request.defaultExtension, L"kvt");
    EXPECT_EQ(request.title, L"") << "the open dialog keeps its own title";
}

TEST_F(QuickStart, CancellingTheOpenDialogLeavesTheWizardOpenAndThePathEmpty) {
    Start();
    EXPECT_TRUE(ClickElement(wizard_, L"OpenConfigurationButton"));
    // Waiting for the request has to come first. The wizard's window is still enabled until the
    // dialog opens, so checking the input alone could succeed before anything had happened.
    Requests(1);
    WaitForWizardInput();
    EXPECT_TRUE(IsWindow(wizard_));
    EXPECT_TRUE(platform::windowing::UserClose(wizard_));
    EXPECT_EQ(Result(), L"");
}

TEST_F(QuickStart, AWizardWithoutAPathStringIgnoresOpen) {
    Start(false);
    EXPECT_TRUE(ClickElement(wizard_, L"OpenConfigurationButton"));
    EXPECT_TRUE(ClickElement(wizard_, L"CreateConfigurationButton"));
    // Creating asks three questions, so three requests are what the second click alone accounts
    // for. An open dialog from the first click would show up among them or raise the count checked
    // below.
    for (const auto& seen : Requests(3))
        EXPECT_FALSE(!seen.request.save && seen.request.fileTypes == ConfigurationTypes())
            << "an open dialog was shown";
    WaitForWizardInput();
    EXPECT_EQ(agent_->Requests().size(), 3u);
    EXPECT_TRUE(IsWindow(wizard_));
}

TEST_F(QuickStart, CreatingAsksForImageDiskAndLocationAndWritesTheConfiguration) {
    std::filesystem::create_directories(folder_ / "disks");
    WriteBytes(folder_ / "image.iso", "iso");
    WriteBytes(folder_ / "disks" / "system.vhdx", "vhdx");
    // The process id in the name keeps test processes that run at the same time from sharing the
    // file.
    std::filesystem::path otherVolume = "/dev/shm/kivotos-quickstart-" + std::to_string(getpid()) + ".iso";
    // The case needs a second file system; where /dev/shm is missing or lies on the same device as
    // the folder, it is left out and the file count at the end is lower by one.
    bool haveOtherVolume = DeviceOf("/dev/shm") != 0 && DeviceOf("/dev/shm") != DeviceOf(folder_.path());
    if (haveOtherVolume) WriteBytes(otherVolume, "iso");

    struct Device {
        ScsiDeviceKind type;
        std::string path;
    };
    struct Case {
        const char* what;
        std::optional<std::wstring> image, disk, location;
        std::wstring written;  // empty: nothing is written
        std::string name;
        std::vector<Device> devices;
    } cases[] = {
        {"every dialog cancelled", {}, {}, {}, L"", "", {}},
        {"only a location", {}, {}, folder_.Wide("Plain"), folder_.Wide("Plain.kvt"), "Plain", {}},
        {"image and disk beside the file",
         folder_.Wide("image.iso"),
         folder_.Wide("disks/system.vhdx"),
         folder_.Wide("My.Machine.kvt"),
         folder_.Wide("My.Machine.kvt"),
         "My.Machine",
         {{ScsiDeviceKind::VirtualDisk, "./disks/system.vhdx"}, {ScsiDeviceKind::VirtualImage, "./image.iso"}}},
        {"no location", folder_.Wide("image.iso"), folder_.Wide("disks/system.vhdx"), {}, L"", "", {}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (haveOtherVolume)
        all.push_back({"an image on another file system",
                       otherVolume.wstring(),
                       {},
                       folder_.Wide("Other.kvt"),
                       folder_.Wide("Other.kvt"),
                       "Other",
                       {{ScsiDeviceKind::VirtualImage, otherVolume.string()}}});

    Start();
    // The agent returns its requests since the start of the test, so `asked` marks where the
    // current case begins: the second case waits for six and looks at numbers 3 to 5.
    std::size_t asked = 0;
    for (const auto& c : all) {
        SCOPED_TRACE(c.what);
        // Cancelled dialogs are queued too. Without the two empty answers in "only a location",
        // the image dialog would take the path meant for the location.
        agent_->Answer(c.image);
        agent_->Answer(c.disk);
        agent_->Answer(c.location);
        EXPECT_TRUE(ClickElement(wizard_, L"CreateConfigurationButton"));
        auto seen = Requests(asked + 3);
        ASSERT_EQ(seen.size(), asked + 3);
        const auto& image = seen[asked].request;
        const auto& disk = seen[asked + 1].request;
        const auto& location = seen[asked + 2].request;
        asked += 3;
        EXPECT_FALSE(image.save);
        EXPECT_EQ(image.title, Localized(L"QuickStartPage/VirtualImagePathTip"));
        EXPECT_EQ(image.fileTypes, (FileTypes{{L"ISO (*.iso)", L"*.iso"}}));
        EXPECT_EQ(image.defaultExtension, L"iso");
        EXPECT_FALSE(disk.save);
        EXPECT_EQ(disk.title, Localized(L"QuickStartPage/VirtualDiskPathTip"));
        EXPECT_EQ(disk.fileTypes, (FileTypes{{L"VHDX (*.vhdx)", L"*.vhdx"}, {L"VHD (*.vhd)", L"*.vhd"}}));
        EXPECT_EQ(disk.defaultExtension, L"vhdx");
        EXPECT_TRUE(location.save);
        EXPECT_EQ(location.title, Localized(L"QuickStartPage/ConfigurationNameTip"));
        EXPECT_EQ(location.fileTypes, ConfigurationTypes());
        EXPECT_EQ(location.defaultExtension, L"kvt");
        for (const auto* request : {&image, &disk, &location}) {
            EXPECT_EQ(request->owner, wizard_);
            EXPECT_EQ(request->fileTypeIndex, 1u);
            EXPECT_EQ(request->options & addedOptions, addedOptions);
        }

        if (c.written.empty()) {
            // The third request is recorded before its dialog has closed, so the pause below
            // starts once the wizard takes input again.
            WaitForWizardInput();
            // A negative check: a page that were shown would be up within this time.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(HasOwnedWindow()) << "nothing is shown";
            continue;
        }
        auto notice = WaitForNotice(wizard_);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->instruction, Localized(L"QuickStartPage/SuccessInstructionText"));
        EXPECT_EQ(notice->content,
                  FormatWide(Localized(L"QuickStartPage/SuccessContentText").c_str(), c.written.c_str()));
        CloseNotice(*notice);
        EXPECT_TRUE(IsWindow(wizard_)) << "the wizard stays open";

        // Reads the file back through the program's own parser, so the checks hold for what a
        // later start would load rather than for the exact text.
        VmConfig config = ParseVmConfig(ReadBomUtf8File(c.written));
        EXPECT_EQ(config.Name, c.name);
        EXPECT_EQ(config.GuestType, GuestKind::Windows);
        EXPECT_EQ(config.ProcessorCount, 2u);
        EXPECT_EQ(config.MemorySize, 2048u);
        ASSERT_EQ(config.NetworkAdapters.size(), 1u);
        EXPECT_TRUE(config.NetworkAdapters[0].Connected);
        EXPECT_EQ(config.NetworkAdapters[0].MacAddress, "");
        EXPECT_EQ(config.NetworkAdapters[0].EndpointId, "");
        ASSERT_EQ(config.ScsiDevices.size(), c.devices.size());
        for (std::size_t i = 0; i < c.devices.size(); ++i) {
            EXPECT_EQ(config.ScsiDevices[i].Type, c.devices[i].type);
            EXPECT_EQ(config.ScsiDevices[i].Path, c.devices[i].path);
        }
    }
    // Only the configurations of the flows that reached a location exist.
    std::size_t files = 0;
    // The iterator does not enter subfolders, and each comparison adds 0 or 1. Plain.kvt and
    // My.Machine.kvt make two, and Other.kvt is the third when there is another volume.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
        files += entry.path().extension() == ".kvt";
    EXPECT_EQ(files, haveOtherVolume ? 3u : 2u);
    if (haveOtherVolume) std::filesystem::remove(otherVolume);

    EXPECT_TRUE(platform::windowing::UserClose(wizard_));
    EXPECT_EQ(Result(), L"") << "creating never hands a path to start-up";
}

TEST_F(QuickStart, ALocationThatCannotBeWrittenShowsTheErrorAndTheWizardStays) {
    if (!std::filesystem::is_directory("/sys")) GTEST_SKIP() << "needs /sys, where nobody creates files";
    // Image and disk are cancelled, so the location is the one thing that can fail.
    agent_->Answer(std::nullopt);
    agent_->Answer(std::nullopt);
    agent_->Answer(L"/sys/kivotos-quickstart.kvt");
    Start();
    EXPECT_TRUE(ClickElement(wizard_, L"CreateConfigurationButton"));
    auto notice = WaitForNotice(wizard_);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->instruction, Localized(L"Messages/ErrorInstructionText"));
    // 0x80070005 is the HRESULT for access denied. The system's text after the prefix is left
    // unchecked.
    EXPECT_EQ(notice->content.rfind(L"[0x80070005] - ", 0), 0u) << WideToUtf8(notice->content);
    CloseNotice(*notice);
    EXPECT_TRUE(IsWindow(wizard_));
    EXPECT_FALSE(std::filesystem::exists("/sys/kivotos-quickstart.kvt"));
}

TEST_F(QuickStart, LeadsToTheDiskPageTheReferenceAndTheAboutPage) {
    Start();
    EXPECT_TRUE(ClickElement(wizard_, L"NewVirtualHardDiskButton"));
    HWND disk = WaitForPageWindow(wizard_);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(WindowText(disk), Localized(L"NewVirtualHardDiskPage/GridTitleTextBlock/Text"));
    EXPECT_FALSE(IsWindowEnabled(wizard_)) << "the page is modal over the wizard";
    EXPECT_TRUE(platform::windowing::UserClose(disk));
    // The wizard is disabled while a page is open over it, so it must take input again before the
    // next button is clicked.
    EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(wizard_) != FALSE; }));

    EXPECT_TRUE(ClickElement(wizard_, L"AboutButton"));
    HWND about = WaitForPageWindow(wizard_);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(WindowText(about), Localized(L"AboutPage/GridTitleTextBlock/Text"));
    EXPECT_TRUE(platform::windowing::UserClose(about));
    EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(wizard_) != FALSE; }));

    // Calls recorded earlier are dropped, so that the single one expected below can be put down to
    // this click.
    platform::host::ClearReceivedCalls();
    EXPECT_TRUE(ClickElement(wizard_, L"DocumentationButton"));
    auto calls = platform::host::ReceivedCalls("ShellExecuteExW");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments["verb"], "open");
    EXPECT_EQ(calls[0].arguments["file"], WideToUtf8(ConfigurationReferenceAddress()));
    EXPECT_TRUE(IsWindow(wizard_));
}
