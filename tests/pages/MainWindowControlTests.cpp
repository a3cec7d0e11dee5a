#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "pages/MainWindowControl.h"
#include "platform/kernel/UserAgent.h"
#include "platform/xaml/Automation.h"
#include "xamlhost/LocalizedStrings.h"
#include "xamlhost/PageTestSupport.h"
#include "xamlhost/XamlHost.h"

namespace {

using namespace testing_pages;
using winrt::Windows::UI::Xaml::Controls::Primitives::ButtonBase;

// The tests read the commands from the message queue, so default handling is enough here.
LRESULT CALLBACK TargetProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// XAML for the test process, started once and ended before the process exits, as startup
// does around the program's run.
class XamlHostEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { InitializeXamlHost(); }
    void TearDown() override { UninitializeXamlHost(); }
};
::testing::Environment* const xamlHostEnvironment = ::testing::AddGlobalTestEnvironment(new XamlHostEnvironment);

class MainWindowControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A class name can be registered only once, so the static does it for the first test and
        // later tests reuse the result.
        static const bool registered = [] {
            WNDCLASSEXW windowClass{sizeof(WNDCLASSEXW)};
            windowClass.lpfnWndProc = TargetProcedure;
            windowClass.lpszClassName = L"KivotosToolbarTarget";
            return RegisterClassExW(&windowClass) != 0;
        }();
        // A fatal failure in SetUp makes googletest skip the test body, so the tests can use the
        // target and the page without checking them.
        ASSERT_TRUE(registered);
        target = CreateWindowExW(0, L"KivotosToolbarTarget", L"target", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(target, nullptr);
        page = winrt::make<Kivotos::MainWindowControl>(target);
        page->InitializeComponent();
    }
    void TearDown() override {
        // The page is released while its target still exists. A test may have released it already,
        // in which case this does nothing.
        page.reset();
        DestroyWindow(target);
        PumpPending();
    }

    // The commands posted to the target so far, as (wParam, lParam).
    std::vector<std::pair<WPARAM, LPARAM>> Posted() {
        std::vector<std::pair<WPARAM, LPARAM>> result;
        MSG message;
        // Each matching message is removed, so a second call returns only what was posted since
        // the first.
        while (PeekMessageW(&message, target, WM_COMMAND, WM_COMMAND, PM_REMOVE))
            result.emplace_back(message.wParam, message.lParam);
        return result;
    }
    void Click(const wchar_t* name) { ASSERT_TRUE(page->FindName<ButtonBase>(name)->Invoke()) << name; }

    HWND target = nullptr;
    std::shared_ptr<Kivotos::MainWindowControl> page;
};

TEST_F(MainWindowControlTest, EachButtonPostsItsCommandWithLParamZero) {
    // The identifiers missing from this range, 0x1001, 0x1002, 0x1004 and 0x1005, belong to the
    // toggles tested below.
    const std::pair<const wchar_t*, WPARAM> buttons[] = {
        {L"FullScreenButton", 0x1003},     {L"RestartVirtualMachineButton", 0x1006}, {L"SettingsButton", 0x1007},
        {L"ReloadSettingsButton", 0x1008}, {L"NewVirtualHardDiskButton", 0x1009},    {L"DocumentationButton", 0x100A},
        {L"AboutButton", 0x100B},
    };
    for (const auto& [name, id] : buttons) {
        SCOPED_TRACE(testing::Message() << id);
        Click(name);
        // Comparing the whole list also rules out a second command from the same click.
        EXPECT_EQ(Posted(), (std::vector<std::pair<WPARAM, LPARAM>>{{id, 0}}));
    }
}

TEST_F(MainWindowControlTest, TogglesPostTheCommandOfTheirNewState) {
    struct Case {
        const wchar_t* name;
        WPARAM checked, unchecked;
    };
    for (const auto& [name, checked, unchecked] :
         {Case{L"EnhancedSessionButton", 0x1002, 0x1001}, Case{L"PauseVirtualMachineButton", 0x1004, 0x1005}}) {
        // Starting unchecked, three clicks give checked, unchecked, checked: 0x1002, 0x1001,
        // 0x1002 for the first button. The third shows that the toggle comes back to its first
        // command.
        Click(name);
        Click(name);
        Click(name);
        EXPECT_EQ(Posted(), (std::vector<std::pair<WPARAM, LPARAM>>{{checked, 0}, {unchecked, 0}, {checked, 0}}));
    }
}

TEST_F(MainWindowControlTest, AClickAfterThePageIsGonePostsNothing) {
    auto button = page->FindName<ButtonBase>(L"AboutButton");
    page.reset();
    button->Invoke();
    EXPECT_TRUE(Posted().empty());
}

// Plays a user who dismisses the dialogs: choose stays false, so OpenWith reports a cancellation
// after recording its arguments. The flow calls it from its own thread while the test reads the
// record, hence the mutex.
class ScriptedAgent final : public platform::UserAgent {
public:
    std::optional<std::wstring> ChooseFile(const platform::FileDialogRequest&) override { return std::nullopt; }
    bool OpenWith(HWND__* owner, const std::wstring& path) override {
        std::lock_guard lock(mutex);
        asked.emplace_back(owner, path);
        return choose;
    }
    bool ConfirmElevation(const std::wstring&) override { return false; }

    std::mutex mutex;
    std::vector<std::pair<HWND, std::wstring>> asked;
    bool choose = false;
};

TEST(VirtualMachineSettingsFlow, TheNoticeComesFirstThenOpenWithForTheFileUnlessEscapeCancelsIt) {
    auto agent = std::make_shared<ScriptedAgent>();
    auto previous = platform::SetUserAgent(agent);
    OwnerThread owner;
    const std::wstring path = L"/srv/machines/Test.kvt";
    const auto instruction = GetLocalizedStringOrKey(L"MainWindow/SettingsInstructionText");
    ASSERT_NE(instruction, L"MainWindow/SettingsInstructionText");

    enum class Closing { CloseBox, Button, Escape };
    for (Closing closing : {Closing::CloseBox, Closing::Button, Closing::Escape}) {
        SCOPED_TRACE(static_cast<int>(closing));
        agent->asked.clear();
        auto flow = std::async(std::launch::async,
                               [&] { Kivotos::RunVirtualMachineSettingsFlow(owner.Window(), path); });
        HWND notice = WaitForPageWindow(owner.Window());
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(platform::xaml::ReadElementText(notice, L"InstructionTextBlock"), instruction.str());
        EXPECT_EQ(platform::xaml::ReadElementText(notice, L"ContentTextBlock"),
                  GetLocalizedStringOrKey(L"MainWindow/SettingsContentText").str());
        {
            std::lock_guard lock(agent->mutex);
            EXPECT_TRUE(agent->asked.empty());  // not before the notice has closed
        }
        switch (closing) {
        case Closing::CloseBox: EXPECT_TRUE(platform::windowing::UserClose(notice)); break;
        case Closing::Button: EXPECT_TRUE(platform::xaml::ClickElement(notice, L"CloseButton")); break;
        case Closing::Escape: EXPECT_TRUE(platform::windowing::UserKeyPress(notice, VK_ESCAPE, 0)); break;
        }
        ASSERT_EQ(flow.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        flow.get();  // the agent cancelled: nothing is reported
        std::lock_guard lock(agent->mutex);
        if (closing == Closing::Escape)
            EXPECT_TRUE(agent->asked.empty()) << "Escape is Cancel: no Open With after it";
        else
            EXPECT_EQ(agent->asked, (std::vector<std::pair<HWND, std::wstring>>{{owner.Window(), path}}));
    }
    platform::SetUserAgent(previous);
}

}  // namespace
