// The configuration's keyboard and enhanced-session settings on their way to the screen: the
// window applies them to the platform's display control, and the control tells the presenter
// what to do with them (what it publishes for the control's window).
#include "window/MainWindowTestSupport.h"

#include "platform/host/compute/ComputeHost.h"
#include "platform/rdp/ScreenSource.h"

#include "platform/testing/RdpTest.h"

namespace {

using namespace window_test;
using platform::rdp::ScreenSource;

// Checks which keyboard and enhanced-session settings arrive at the presenter. Published() writes
// a configuration, creates the window with the real display control and pumps messages until the
// control publishes a ScreenSource for the wanted kind of session. A table of rows covers the
// enhanced session, with a new window for each row; two further tests cover the basic session and
// settings that the control refuses. Injected refusals live outside the fixture, so they must be
// set before Published() and are cleared in TearDown().
class SessionSettingsPath : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Has to follow the base set-up and come before any window is created, since the window
        // makes its control at start-up.
        UseRealDisplayControl();
    }
    void TearDown() override {
        // The refusals would otherwise last into the next test and change its results.
        platform::rdp::ClearSettingFailures();
        MainWindowTest::TearDown();
    }

    // What the control publishes for a machine with these members of its configuration, once the
    // session of the kind asked for is connected.
    std::optional<ScreenSource> Published(const std::string& members, bool enhanced) {
        // The members are pasted in as JSON text. The comma is added only when there are any,
        // because a trailing comma would make the file invalid.
        WriteConfiguration(R"({"Kivotos":{"Type":"VirtualMachine","Version":1,"GuestType":"Linux",
            "Name":"Test","ProcessorCount":2,"MemorySize":1024)" +
                           std::string(members.empty() ? "" : ",") + members + "}}");
        if (!CreateWindow()) return std::nullopt;
        // The command is only queued here and runs while messages are pumped below.
        if (enhanced) PostMessageW(window->m_hWnd, WM_COMMAND, MainWindowCommands::EnhancedSessionCommand, 0);
        std::optional<ScreenSource> source;
        platform::rdp::PumpMessagesUntil([&] {
            // Looked up afresh on each pass, because the display window and its child may not
            // exist yet and can be replaced when the session changes.
            HWND control = window->DisplayWindow ? GetWindow(window->DisplayWindow, GW_CHILD) : nullptr;
            source = control ? platform::rdp::ScreenSourceOf(control) : std::nullopt;
            // The basic session may be published first, so a source of the wrong kind does not end
            // the wait.
            return source && source->Enhanced == enhanced;
        });
        // If the wait ended without the wanted kind, the last source seen may belong to the other
        // session. Returning it would check the wrong values.
        if (source && source->Enhanced != enhanced) return std::nullopt;
        return source;
    }
};

// The name labels failures, the members go into the configuration as they are, and the check
// receives the published source.
struct Row {
    const char* what;
    const char* members;  // of the configuration's "Kivotos" object
    std::function<void(const ScreenSource&)> check;
};

// One row a setting and value. Each redirection's own row checks what the screen is asked to do
// with it; a setting that changes nothing on the screen says so.
const Row EnhancedSessionRows[] = {
    {"nothing set: the defaults", "",
     [](const ScreenSource& source) {
         // With no members in the file, sound and the clipboard are on and the other redirections
         // are off. The rows below each turn one of these around, so a setting that is ignored
         // shows up.
         EXPECT_TRUE(source.PlayAudio);
         EXPECT_FALSE(source.CaptureAudio);
         EXPECT_TRUE(source.Clipboard);
         EXPECT_FALSE(source.DynamicDrives);
         EXPECT_FALSE(source.SmartCards);
         EXPECT_EQ(source.Unavailable, "");
     }},
    {"RedirectAudio off", R"("EnhancedSession":{"RedirectAudio":false})",
     [](const ScreenSource& source) { EXPECT_FALSE(source.PlayAudio); }},
    {"RedirectAudioCapture on", R"("EnhancedSession":{"RedirectAudioCapture":true})",
     [](const ScreenSource& source) { EXPECT_TRUE(source.CaptureAudio); }},
    {"RedirectClipboard off", R"("EnhancedSession":{"RedirectClipboard":false})",
     [](const ScreenSource& source) { EXPECT_FALSE(source.Clipboard); }},
    {"RedirectDynamicDrives on", R"("EnhancedSession":{"RedirectDynamicDrives":true})",
     [](const ScreenSource& source) { EXPECT_TRUE(source.DynamicDrives); }},
    {"RedirectSmartCards on", R"("EnhancedSession":{"RedirectSmartCards":true})",
     [](const ScreenSource& source) { EXPECT_TRUE(source.SmartCards); }},
    {"RedirectPrinters on", R"("EnhancedSession":{"RedirectPrinters":true})",
     [](const ScreenSource& source) { EXPECT_EQ(source.Unavailable, "Not available on this computer: printers"); }},
    {"RedirectPorts on", R"("EnhancedSession":{"RedirectPorts":true})",
     [](const ScreenSource& source) { EXPECT_EQ(source.Unavailable, "Not available on this computer: serial ports"); }},
    {"RedirectPOSDevices on", R"("EnhancedSession":{"RedirectPOSDevices":true})",
     [](const ScreenSource& source) {
         EXPECT_EQ(source.Unavailable, "Not available on this computer: point-of-service devices");
     }},
    {"all three that this computer lacks",
     R"("EnhancedSession":{"RedirectPorts":true,"RedirectPrinters":true,"RedirectPOSDevices":true})",
     [](const ScreenSource& source) {
         // The names come in a fixed order: printers are first here although the configuration
         // lists ports first.
         EXPECT_EQ(source.Unavailable,
                   "Not available on this computer: printers, serial ports, point-of-service devices");
     }},
    {"RedirectKeyCombinations on: hook mode 1", R"("Keyboard":{"RedirectKeyCombinations":true})",
     [](const ScreenSource& source) { EXPECT_EQ(source.KeyboardHookMode, 1); }},
    {"RedirectKeyCombinations off: hook mode 2", R"("Keyboard":{"RedirectKeyCombinations":false})",
     [](const ScreenSource& source) { EXPECT_EQ(source.KeyboardHookMode, 2); }},
    {"the hotkeys' defaults", "",
     [](const ScreenSource& source) {
         // These values are all different, so two hotkeys exchanged on the way would be noticed.
         // The test of refused settings relies on the 0x24 below.
         EXPECT_EQ(source.FullScreenHotkey, 0x03);
         EXPECT_EQ(source.CtrlEscHotkey, 0x24);
         EXPECT_EQ(source.AltEscHotkey, 0x2D);
         EXPECT_EQ(source.AltTabHotkey, 0x21);
         EXPECT_EQ(source.AltShiftTabHotkey, 0x22);
         EXPECT_EQ(source.AltSpaceHotkey, 0x2E);
         EXPECT_EQ(source.CtrlAltDelHotkey, 0x23);
         EXPECT_EQ(source.FocusReleaseLeftHotkey, 0x25);
         EXPECT_EQ(source.FocusReleaseRightHotkey, 0x27);
     }},
    {"every hotkey moved",
     R"("Keyboard":{"FullScreenHotkey":70,"CtrlEscHotkey":69,"AltEscHotkey":73,"AltTabHotkey":84,
        "AltShiftTabHotkey":89,"AltSpaceHotkey":83,"CtrlAltDelHotkey":68,"FocusReleaseLeftHotkey":74,
        "FocusReleaseRightHotkey":75})",
     [](const ScreenSource& source) {
         // The configuration holds decimal key codes, which for letters equal the character: 70 is
         // 'F' and 84 is 'T'. Each differs from its default above, so a value that was not applied
         // fails.
         EXPECT_EQ(source.FullScreenHotkey, 'F');
         EXPECT_EQ(source.CtrlEscHotkey, 'E');
         EXPECT_EQ(source.AltEscHotkey, 'I');
         EXPECT_EQ(source.AltTabHotkey, 'T');
         EXPECT_EQ(source.AltShiftTabHotkey, 'Y');
         EXPECT_EQ(source.AltSpaceHotkey, 'S');
         EXPECT_EQ(source.CtrlAltDelHotkey, 'D');
         EXPECT_EQ(source.FocusReleaseLeftHotkey, 'J');
         EXPECT_EQ(source.FocusReleaseRightHotkey, 'K');
     }},
};

TEST_F(SessionSettingsPath, EachSettingReachesTheEnhancedSessionsScreen) {
    for (const auto& row : EnhancedSessionRows) {
        SCOPED_TRACE(row.what);
        auto source = Published(row.members, true);
        // A missing source ends the whole test, not just this row, because the check dereferences
        // it.
        ASSERT_TRUE(source);
        row.check(*source);
        // The order matters: destroy the window, let the messages this leaves behind run, and only
        // then release the object. The next row starts with a new window.
        DestroyWindow(window->m_hWnd);
        Pump();
        window.reset();
    }
}

TEST_F(SessionSettingsPath, TheBasicSessionCarriesTheKeyboardAndListsNoRedirections) {
    auto source = Published(R"("Keyboard":{"RedirectKeyCombinations":true,"AltTabHotkey":84},
        "EnhancedSession":{"RedirectPorts":true})",
                            false);
    ASSERT_TRUE(source);
    // The keyboard settings apply without an enhanced session too, with the same hook mode as in
    // the table.
    EXPECT_EQ(source->KeyboardHookMode, 1);
    EXPECT_EQ(source->AltTabHotkey, 'T');
    // RedirectPorts is on, which in an enhanced session would report serial ports as not
    // available. The basic session redirects nothing, so the text stays empty.
    EXPECT_EQ(source->Unavailable, "");
}

TEST_F(SessionSettingsPath, ASettingTheControlRejectsIsNotClaimedOnTheScreen) {
    // The window keeps what the control really has; the screen shows that, not the file's wish.
    platform::rdp::FailSetting(L"RedirectPrinters", E_ACCESSDENIED);
    // Refusals go by the control's property name, HotKeyCtrlEsc, not by the configuration's
    // CtrlEscHotkey. Both are in place before the window applies its settings.
    platform::rdp::FailSetting(L"HotKeyCtrlEsc", E_ACCESSDENIED);
    auto source = Published(R"("Keyboard":{"CtrlEscHotkey":69},"EnhancedSession":{"RedirectPrinters":true})", true);
    ASSERT_TRUE(source);
    // The same printer setting yields a notice in the table above; once refused, it yields none.
    EXPECT_EQ(source->Unavailable, "");
    // The file asks for 69, but the default stays in force.
    EXPECT_EQ(source->CtrlEscHotkey, 0x24);
    // The window's own configuration follows the control back to false, although the file said
    // true.
    EXPECT_FALSE(window->Configuration.EnhancedSession.RedirectPrinters);
}

}  // namespace
