// The main window with the platform's own display control and console service.
#include "window/MainWindowTestSupport.h"

#include "platform/host/compute/ComputeHost.h"

#include "platform/testing/RdpTest.h"

namespace {

using namespace window_test;

class MainWindowConsoleTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The base SetUp registers the fake control for the same class, so this registration has
        // to come second; in the other order the window would get the fake.
        UseRealDisplayControl();
    }
    void TearDown() override {
        platform::rdp::ClearSettingFailures();
        MainWindowTest::TearDown();
        // The monitors are reset only after the base has destroyed the window that was laid out on
        // them.
        platform::windowing::SetMonitors({});
    }
    // Looked up anew on each call, because a change of session replaces the display client. The
    // pointer is borrowed, and DisplayClient must not be null.
    IUnknown* Display() { return window->DisplayClient->Control.get(); }
};

TEST_F(MainWindowConsoleTest, TheBasicSessionReachesTheConsoleAndTheWindowFollowsTheGuest) {
    // Set before the window exists, so that it is created at 144 DPI, with a work area 48 pixels
    // shorter than the screen.
    platform::windowing::SetMonitors({{{0, 0, 3840, 2160}, {0, 0, 3840, 2112}, 144, {}}});
    WriteConfiguration(MinimalConfiguration);
    HWND created = CreateWindow();
    ASSERT_NE(created, nullptr);

    ASSERT_TRUE(platform::rdp::PumpMessagesUntil([&] {
        // The connection is made while messages are pumped, so the list can still be empty; back()
        // is read only after that check.
        auto attempts = platform::rdp::ConnectionAttempts(Display());
        return !attempts.empty() && attempts.back().Connected;
    }));
    auto attempt = platform::rdp::ConnectionAttempts(Display()).back();
    EXPECT_EQ(attempt.Server, L"localhost");
    EXPECT_EQ(attempt.Port, 2179);
    EXPECT_EQ(attempt.Preconnection, Utf8ToWide(window->RuntimeId));
    EXPECT_FALSE(attempt.Enhanced);

    // The guest picks 1024 x 768: the display area shows it 1:1 at 144 DPI.
    ASSERT_TRUE(platform::host::SetGuestScreenSize("Test", {1024, 768}));
    // Sizes scale by 144 / 96 = 1.5: the width becomes 1024 * 1.5 = 1536 and the picture's height
    // 768 * 1.5 = 1152, which leaves 72 of the 1224 client pixels to the rest of the window.
    ASSERT_TRUE(platform::rdp::PumpMessagesUntil(
        [&] { return platform::windowing::DescribeWindow(created)->clientRect.right == 1536; }));
    EXPECT_EQ(platform::windowing::DescribeWindow(created)->clientRect.bottom, 1224);
}

TEST_F(MainWindowConsoleTest, ARejectedSettingIsReadBackAndTheEnhancedSessionReplacesTheClient) {
    // The failure is arranged before creation, because the window hands its settings to the
    // control while it is being created.
    platform::rdp::FailSetting(L"HotKeyAltTab", E_ACCESSDENIED);
    const char* configuration = R"({"Kivotos":{"Type":"VirtualMachine","Version":1,"GuestType":"Linux",
        "Name":"Test","ProcessorCount":2,"MemorySize":1024,
        "Keyboard":{"AltTabHotkey":65},"EnhancedSession":{"RedirectAudio":false}}})";
    WriteConfiguration(configuration);
    HWND created = CreateWindow();
    ASSERT_NE(created, nullptr);

    auto current = platform::rdp::CurrentSetting(Display(), L"HotKeyAltTab");
    ASSERT_TRUE(current);
    // The refused 65 must not stay in the configuration: it takes over the value the control kept.
    EXPECT_EQ(window->Configuration.Keyboard.AltTabHotkey, std::get<std::int32_t>(*current));
    EXPECT_NE(window->Configuration.Keyboard.AltTabHotkey, 65);
    EXPECT_EQ(std::get<std::int32_t>(*platform::rdp::CurrentSetting(Display(), L"AudioRedirectionMode")), 2);

    IUnknown* basic = Display();
    PostMessageW(created, WM_COMMAND, MainWindowCommands::EnhancedSessionCommand, 0);
    ASSERT_TRUE(platform::rdp::PumpMessagesUntil([&] {
        // During the change there may be no client at all, and Display() would then follow a null
        // pointer. The old control's own attempt must not count either.
        if (!window->DisplayClient || Display() == basic) return false;
        auto attempts = platform::rdp::ConnectionAttempts(Display());
        return !attempts.empty() && attempts.back().Connected;
    }));
    auto attempt = platform::rdp::ConnectionAttempts(Display()).back();
    EXPECT_EQ(attempt.Preconnection, Utf8ToWide(window->RuntimeId + ";EnhancedMode=1"));
    EXPECT_TRUE(attempt.Enhanced);
    EXPECT_EQ(attempt.DesktopWidth, window->DisplaySize.cx);
    EXPECT_EQ(attempt.DesktopHeight, window->DisplaySize.cy);
    // The mode can change later than the connection is reported, so it is pumped for instead of
    // checked at once.
    EXPECT_TRUE(platform::rdp::PumpMessagesUntil([&] { return window->SessionMode == SessionMode::EnhancedActive; }));
}

}  // namespace
