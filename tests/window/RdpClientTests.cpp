/*
 * Checks the wrapper around the display control against a recording control: events coming out of
 * it and settings going into it. Events fired by the control have to reach the handlers added on
 * the client between Advise() and Unadvise(). Settings are applied from a struct that is both
 * input and output: where the control refuses a value, the struct takes the one the control holds.
 * Tests prepare refusals and current values on the control before applying.
 */
#include <gtest/gtest.h>

#include "window/FakeRdpControl.h"
#include "window/RdpClient.h"

namespace {

using window_test::FakeRdpControl;

VARIANT Long(LONG value) {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_I4;
    variant.lVal = value;
    return variant;
}

class RdpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeRdpControl::Register();
        client = RdpClient::Create();
        // Creating the client also creates the control, which is how last comes to point at it;
        // the assertion keeps tests from running on a null control.
        ASSERT_NE(FakeRdpControl::last, nullptr);
        control = FakeRdpControl::last;
    }
    winrt::com_ptr<RdpClient> client;
    FakeRdpControl* control = nullptr;
};

TEST_F(RdpClientTest, NotificationsArriveAsEventsWithTheirArgumentsInDeclarationOrder) {
    client->Advise();
    ASSERT_NE(control->sink, nullptr);
    // One list for all handlers, so the comparison below checks the order across events as well as
    // the arguments.
    std::vector<std::string> seen;
    client->OnRemoteDesktopSizeChange.Add(
        [&](LONG w, LONG h) { seen.push_back(std::to_string(w) + "x" + std::to_string(h)); });
    client->OnDisconnected.Add([&](LONG reason) { seen.push_back("disconnected " + std::to_string(reason)); });
    client->OnLoginComplete.Add([&] { seen.push_back("login"); });
    client->OnConfirmClose.Add([&](VARIANT_BOOL* allow) {
        *allow = VARIANT_FALSE;
        seen.push_back("close");
    });
    // A failing handler neither stops the next one nor reaches the control.
    client->OnLoginComplete.Add([&]() { throw std::runtime_error("handler"); });
    client->OnLoginComplete.Add([&] { seen.push_back("login again"); });

    control->Fire(MsTscAxEventId::OnRemoteDesktopSizeChange, {Long(1280), Long(720)});
    control->Fire(MsTscAxEventId::OnDisconnected, {Long(2308)});
    control->Fire(MsTscAxEventId::OnLoginComplete);
    control->Fire(99);                                  // unknown: nothing
    control->Fire(MsTscAxEventId::OnDisconnected, {});  // missing argument: nothing
    VARIANT_BOOL allow = VARIANT_TRUE;
    VARIANT byReference;
    VariantInit(&byReference);
    // Passed by reference, so the handler's answer is written straight into allow; its change from
    // true to false shows that the pointer was passed on.
    byReference.vt = VT_BYREF | VT_BOOL;
    byReference.pboolVal = &allow;
    control->Fire(MsTscAxEventId::OnConfirmClose, {byReference});

    EXPECT_EQ(seen, (std::vector<std::string>{"1280x720", "disconnected 2308", "login", "login again", "close"}));
    EXPECT_EQ(allow, VARIANT_FALSE);

    client->Unadvise();
    EXPECT_EQ(control->sink, nullptr);
    control->Fire(MsTscAxEventId::OnLoginComplete);
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(RdpClientTest, CreationFailsWithoutTheControl) {
    // Replaces the class after SetUp() has used it, so only the creation below meets the failure.
    platform::com::RegisterClass(CLSID_MsRdpClient, [](REFIID, void**) -> HRESULT { return E_NOINTERFACE; });
    try {
        RdpClient::Create();
        FAIL() << "created without a control";
    } catch (const winrt::hresult_error& error) {
        EXPECT_EQ(error.code(), E_NOINTERFACE);
    }
}

TEST_F(RdpClientTest, KeyboardSettingsAreWrittenAndRejectedOnesReadBack) {
    KeyboardSettings settings;
    settings.RedirectKeyCombinations = false;
    settings.AltTabHotkey = 0x41;
    settings.CtrlAltDelHotkey = 0x42;
    // These two writes fail while the control keeps the numbers set below, which the read-back
    // then copies into the settings.
    control->refused = {"KeyboardHookMode", "HotKeyAltTab"};
    control->numbers["KeyboardHookMode"] = 1;  // what the control keeps instead
    control->numbers["HotKeyAltTab"] = 0x21;

    ApplyKeyboardSettings(*client, settings);

    // The log holds refused writes too. False maps to mode 2 and true to mode 1, so reading back 1
    // turns the setting true.
    EXPECT_TRUE(control->Logged("KeyboardHookMode=2"));  // tried: only in full screen
    EXPECT_TRUE(settings.RedirectKeyCombinations);       // but mode 1 stays in effect
    EXPECT_EQ(settings.AltTabHotkey, 0x21);
    EXPECT_EQ(control->numbers["HotKeyCtrlAltDel"], 0x42);  // the steps after a refusal still run
    EXPECT_EQ(settings.CtrlAltDelHotkey, 0x42);
    EXPECT_EQ(control->log.size(), 10u);

    // Redirection is on by default, so untouched settings write mode 1.
    KeyboardSettings redirect;
    control->refused.clear();
    ApplyKeyboardSettings(*client, redirect);
    EXPECT_EQ(control->numbers["KeyboardHookMode"], 1);
}

TEST_F(RdpClientTest, EnhancedSessionSettingsAreWrittenAndRejectedOnesReadBack) {
    EnhancedSessionSettings settings;
    settings.RedirectAudio = false;
    settings.RedirectClipboard = true;
    settings.RedirectPrinters = true;
    settings.RedirectDynamicDevices = true;
    control->refused = {"RedirectClipboard", "AudioRedirectionMode"};
    // The audio mode is a number, not a flag: false writes mode 2, and 0 read back means true.
    control->numbers["AudioRedirectionMode"] = 0;

    ApplyEnhancedSessionSettings(*client, settings);

    EXPECT_TRUE(control->Logged("AudioRedirectionMode=2"));
    EXPECT_TRUE(settings.RedirectAudio);       // the control plays sound here after all
    EXPECT_FALSE(settings.RedirectClipboard);  // the control's value
    // Switched-on flags reach the control as VARIANT_TRUE, which is -1, not 1.
    EXPECT_EQ(control->numbers["RedirectPrinters"], VARIANT_TRUE);
    EXPECT_EQ(control->numbers["RedirectDynamicDevices"], VARIANT_TRUE);
    EXPECT_EQ(control->numbers["RedirectDevices"], VARIANT_FALSE);
}

TEST_F(RdpClientTest, ListedDrivesAndDevicesAreSwitchedOnAndNothingIsSwitchedOff) {
    // Letter indexes count from A = 0, so C is 2 and F is 5.
    control->drives.resize(4);
    control->drives[0].letterIndex = 2;  // C, not listed: left alone
    control->drives[0].redirected = true;
    control->drives[1].letterIndex = 3;  // D
    control->drives[2].letterIndex = 4;  // E, but it fails: skipped
    control->drives[2].fails = true;
    control->drives[3].letterIndex = 5;  // F
    control->devices.resize(3);
    control->devices[0].id = L"USB\\VID_1234&PID_0001";
    control->devices[1].id = L"usb\\vid_1234&pid_0001";  // letter case differs: no match
    control->devices[2].id = L"USB\\VID_9999";
    EnhancedSessionSettings settings;
    settings.Drives = {"D", "E", "F"};
    // Listed in another order than the control's devices: matching goes by id, not by position.
    settings.Devices = {"USB\\VID_9999", "USB\\VID_1234&PID_0001"};

    ApplyEnhancedSessionSettings(*client, settings);

    EXPECT_TRUE(control->drives[0].redirected);
    EXPECT_TRUE(control->drives[1].redirected);
    EXPECT_FALSE(control->drives[2].redirected);
    EXPECT_TRUE(control->drives[3].redirected);
    EXPECT_TRUE(control->devices[0].redirected);
    EXPECT_FALSE(control->devices[1].redirected);
    EXPECT_TRUE(control->devices[2].redirected);

    // A collection that fails as a whole leaves the drives; the devices are still handled.
    for (auto& drive : control->drives) drive.redirected = false;
    // Applying settings switches nothing off, so the flags are reset by hand; otherwise the first
    // run's results would decide the checks below.
    for (auto& device : control->devices) device.redirected = false;
    control->drivesFail = true;
    ApplyEnhancedSessionSettings(*client, settings);
    EXPECT_FALSE(control->drives[1].redirected);
    EXPECT_TRUE(control->devices[2].redirected);
}

}  // namespace
