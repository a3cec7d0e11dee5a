/*
 * Runs the main window against a fake remote desktop control and checks what reaches the control
 * and how the window answers its events. A test starts a window, changes its size or posts a
 * command, fires the events the control would send and then reads the control's log and the
 * window's fields. A session switch takes two steps: the command disconnects the old control, and
 * its OnDisconnected event leads to a new one. Timers are driven by hand with WM_TIMER and a test
 * clock.
 */
#include "window/MainWindowTestSupport.h"

#include <algorithm>
#include <set>

#include "platform/host/compute/ComputeHost.h"

namespace {

using namespace window_test;

// Wraps a number as an event argument. A VT_I4 variant owns no memory, so nobody has to clear it.
VARIANT Long(LONG value) {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_I4;
    variant.lVal = value;
    return variant;
}

RECT WindowRect(HWND window) { return platform::windowing::DescribeWindow(window)->windowRect; }
// The client rectangle starts at 0,0, so its right and bottom serve as width and height throughout
// these tests.
RECT ClientRect(HWND window) { return platform::windowing::DescribeWindow(window)->clientRect; }

class MainWindowDisplayTest : public MainWindowTest {
protected:
    HWND Start(UINT dpi = 96) {
        // The monitor has to be in place before the window is created, so that the window starts
        // out at this DPI.
        if (dpi != 96) platform::windowing::SetMonitors({{{0, 0, 3840, 2160}, {0, 0, 3840, 2112}, dpi, {}}});
        WriteConfiguration(MinimalConfiguration);
        HWND created = CreateWindow();
        // A fatal ASSERT cannot be used in a function that returns a value, so callers that need
        // the window check the handle themselves.
        EXPECT_NE(created, nullptr);
        return created;
    }
    void TearDown() override {
        // The window goes first, while its monitor still exists; then the monitors are reset, as
        // other tests count on the default screen of 1920 x 1080.
        MainWindowTest::TearDown();
        platform::windowing::SetMonitors({});
    }
    // Gives the window the client size that leaves `width` x `height` for the display.
    void SizeDisplayArea(HWND window, int width, int height) {
        // Outer size minus client size is the frame. Adding the wanted area and the toolbar gives
        // the outer size to set: at 120 DPI the toolbar is 60 high, so an area of 1280 x 720 needs
        // a client area of 1280 x 780.
        RECT outer = WindowRect(window), inner = ClientRect(window);
        int toolbar = MulDiv(48, static_cast<int>(GetDpiForWindow(window)), 96);
        SetWindowPos(window, nullptr, 0, 0, (outer.right - outer.left) - inner.right + width,
                     (outer.bottom - outer.top) - inner.bottom + height + toolbar, SWP_NOMOVE | SWP_NOZORDER);
        Pump();
    }
    void Command(HWND window, WORD id) {
        PostMessageW(window, WM_COMMAND, id, 0);
        Pump();
    }
    // The log of the current control without the keyboard and enhanced-session settings.
    std::vector<std::string> ConnectionLog() {
        // Entries are skipped by prefix, so "Redirect" drops each setting whose name begins with
        // it. What is left keeps its order.
        std::vector<std::string> result;
        for (const auto& entry : Control().log) {
            static const char* skipped[] = {"KeyboardHookMode", "HotKey", "AudioRedirectionMode",
                                            "AudioCaptureRedirectionMode", "Redirect"};
            if (std::none_of(std::begin(skipped), std::end(skipped),
                             [&](const char* prefix) { return entry.rfind(prefix, 0) == 0; }))
                result.push_back(entry);
        }
        return result;
    }
};

TEST_F(MainWindowDisplayTest, TheDisplayIsSetUpInOrderAndConnectedToTheBasicSession) {
    ASSERT_NE(Start(), nullptr);
    const std::string pcb = window->RuntimeId;
    // The whole list is compared, so a setting that is added, lost or moved fails the test. The
    // PCB of a basic session is the machine's runtime id alone; an enhanced one adds
    // ";EnhancedMode=1".
    EXPECT_EQ(ConnectionLog(), (std::vector<std::string>{
                                   "ConnectionBarText=Test - Kivotos",
                                   "EnableAutoReconnect=0",
                                   "RelativeMouseMode=-1",
                                   "AuthenticationServiceClass=Microsoft Virtual Console Service",
                                   "AuthenticationLevel=0",
                                   "EnableCredSspSupport=-1",
                                   "NegotiateSecurityLayer=0",
                                   "ContainerHandledFullScreen=1",
                                   "DisableCredentialsDelegation=true",
                                   "AllowAxToContainerEvents=true",
                                   "PerformanceFlags=400",
                                   "EnableHardwareMode=true",
                                   "EnableFrameBufferRedirection=true",
                                   "AllowRelativeMouseMode=true",
                                   "GrabFocusOnConnect=0",
                                   "Server=localhost",
                                   "RDPPort=2179",
                                   "minInputSendInterval=20",
                                   "PCB=" + pcb,
                                   "Connect",
                                   "ZoomLevel=100",  // the layout after showing the window
                               }));
    // These settings are left out of the list above, so their place in the order is checked here.
    EXPECT_LT(Control().IndexOf("KeyboardHookMode"), Control().IndexOf("AudioRedirectionMode"));
    EXPECT_LT(Control().IndexOf("AudioRedirectionMode"), Control().IndexOf("ContainerHandledFullScreen"));
    EXPECT_EQ(Control().IndexOf("DesktopWidth"), -1);  // the guest picks its resolution
    EXPECT_EQ(GetFocus(), window->DisplayWindow);
}

TEST_F(MainWindowDisplayTest, OnlyTheOptionalSettingsMayBeRefused) {
    WriteConfiguration(MinimalConfiguration);
    // The control the factory makes refuses the named settings.
    auto refuse = [](std::set<std::string> names) {
        platform::com::RegisterClass(CLSID_MsRdpClient, [names](REFIID iid, void** object) -> HRESULT {
            // Puts the ordinary factory back before creating the control. Without this,
            // CoCreateInstance would find this same factory again and never come to an end. It
            // also means that a refusal holds for one control only, so refuse is called before
            // each window.
            FakeRdpControl::Register();
            HRESULT status = CoCreateInstance(CLSID_MsRdpClient, nullptr, CLSCTX_INPROC_SERVER, iid, object);
            if (SUCCEEDED(status)) FakeRdpControl::last->refused = names;
            return status;
        });
    };
    refuse({"DisableCredentialsDelegation", "AllowAxToContainerEvents", "EnableHardwareMode",
            "EnableFrameBufferRedirection", "AllowRelativeMouseMode"});
    ASSERT_NE(CreateWindow(), nullptr);
    EXPECT_EQ(Control().connects, 1);
    // The first window is destroyed and its object released before the next one is made for the
    // same machine.
    DestroyWindow(window->m_hWnd);
    Pump();
    window.reset();

    // This setting is not optional: its refusal surfaces as E_FAIL, 0x80004005, and no window is
    // created.
    refuse({"PerformanceFlags"});
    auto page = AnswerErrorPage();
    EXPECT_EQ(CreateWindow(), nullptr);
    EXPECT_EQ(page.get(), L"[0x80004005] - Unspecified error");
}

TEST_F(MainWindowDisplayTest, ToolbarCommandsAreCarriedOutAndOthersDoNothing) {
    // The local handle hides the fixture's member of the same name, which is why the object is
    // reached through this->window here and in the tests below.
    HWND window = Start();
    const auto logged = Control().log.size();
    // None of these ids belongs to a command; they must leave the control, the session and the
    // window as they were.
    for (WORD id : {WORD{0}, WORD{0x1000}, WORD{0x100C}, WORD{0xFFFF}}) Command(window, id);
    EXPECT_EQ(Control().log.size(), logged);
    EXPECT_EQ(Control().disconnects, 0);
    EXPECT_EQ(this->window->SessionMode, SessionMode::Basic);
    EXPECT_TRUE(IsWindow(window));

    // The toolbar's pause toggle reaches the machine through the window's commands.
    ASSERT_TRUE(platform::xaml::ClickElement(window, L"PauseVirtualMachineButton"));
    Pump();
    EXPECT_EQ(platform::host::FindComputeSystem("Test")->State, platform::host::ComputeSystemState::Paused);
    ASSERT_TRUE(platform::xaml::ClickElement(window, L"PauseVirtualMachineButton"));
    Pump();
    EXPECT_EQ(platform::host::FindComputeSystem("Test")->State, platform::host::ComputeSystemState::Running);
}

TEST_F(MainWindowDisplayTest, FullScreenComesAndGoesWithTheWindowsRectangleAndStyleRestored) {
    HWND window = Start();
    SetWindowPos(window, nullptr, 100, 80, 900, 700, SWP_NOZORDER);
    Pump();
    const RECT before = WindowRect(window);
    const DWORD styleBefore = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));

    // The command only asks the control for full screen, with -1 as the COM value for true. The
    // window changes its style and size later, when the control fires its own request.
    Command(window, MainWindowCommands::FullScreenCommand);
    EXPECT_TRUE(Control().Logged("FullScreen=-1"));
    Control().Fire(MsTscAxEventId::OnRequestGoFullScreen);
    Pump();
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), static_cast<DWORD>(WS_POPUP | WS_VISIBLE));
    EXPECT_EQ(WindowRect(window), (RECT{0, 0, 1920, 1080}));
    // With the toolbar at height 0 the display gets the full 1920 x 1080 of the screen.
    EXPECT_EQ(this->window->ToolbarHeight, 0u);
    EXPECT_EQ(this->window->DisplaySize.cx, 1920);
    EXPECT_EQ(this->window->DisplaySize.cy, 1080);

    Control().Fire(MsTscAxEventId::OnRequestLeaveFullScreen);
    Pump();
    EXPECT_EQ(WindowRect(window), before);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), styleBefore);
    EXPECT_EQ(this->window->ToolbarHeight, 48u);
    EXPECT_EQ(this->window->DisplaySize.cy, ClientRect(window).bottom - 48);
}

TEST_F(MainWindowDisplayTest, FullScreenFromAMaximizedWindowLeavesItMaximizedWithItsNormalPlaceKept) {
    HWND window = Start();
    SetWindowPos(window, nullptr, 100, 80, 900, 700, SWP_NOZORDER);
    ShowWindow(window, SW_MAXIMIZE);
    Pump();
    const RECT maximized = WindowRect(window);
    const DWORD styleBefore = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));

    Command(window, MainWindowCommands::FullScreenCommand);
    Control().Fire(MsTscAxEventId::OnRequestGoFullScreen);
    Pump();
    // Full screen takes the maximized state away for its duration, so it has to be remembered and
    // set again on leaving.
    EXPECT_FALSE(IsZoomed(window));
    Control().Fire(MsTscAxEventId::OnRequestLeaveFullScreen);
    Pump();
    EXPECT_TRUE(IsZoomed(window));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), styleBefore);
    EXPECT_EQ(WindowRect(window), maximized);

    ShowWindow(window, SW_RESTORE);
    Pump();
    // 100 + 900 and 80 + 700 give the corner at 1000, 780. Restoring reaches this rectangle only
    // if full screen did not overwrite the window's normal place.
    EXPECT_EQ(WindowRect(window), (RECT{100, 80, 1000, 780}));
}

TEST_F(MainWindowDisplayTest, TheWindowFollowsTheBasicGuestAtItsScaleUnlessMaximized) {
    HWND window = Start(144);
    Control().Fire(MsTscAxEventId::OnRemoteDesktopSizeChange, {Long(1024), Long(768)});
    Pump();
    // 144 DPI is a scale of 1.5, so a guest 1024 wide needs 1536. The display's height below is
    // 768 x 1.5 = 1152, the client height without the 72 of the toolbar.
    EXPECT_EQ(ClientRect(window).right, 1536);
    EXPECT_EQ(ClientRect(window).bottom, 1224);  // (768 + 48) x 1.5
    EXPECT_EQ(this->window->DisplaySize.cx, 1536);
    EXPECT_EQ(this->window->DisplaySize.cy, 1152);
    EXPECT_EQ(this->window->ScalePercent, 150u);
    EXPECT_TRUE(Control().Logged("ZoomLevel=150"));

    ShowWindow(window, SW_MAXIMIZE);
    Pump();
    const RECT maximized = WindowRect(window);
    Control().Fire(MsTscAxEventId::OnRemoteDesktopSizeChange, {Long(800), Long(600)});
    Pump();
    EXPECT_EQ(WindowRect(window), maximized);
    // While the window is maximized the new resolution is not even recorded; the last one followed
    // stays.
    EXPECT_EQ(this->window->RemoteDesktopSize.cx, 1024);
}

// A window the user sized keeps its size and place through a session switch (the picture
// letterboxes in it); a later change of the guest's resolution is followed again.
TEST_F(MainWindowDisplayTest, ASessionSwitchKeepsTheWindowTheUserSized) {
    HWND window = Start(144);
    Control().Fire(MsTscAxEventId::OnRemoteDesktopSizeChange, {Long(1024), Long(768)});
    Pump();
    // Smaller than the 1536 x 1152 the guest's resolution asks for, so a window resized to fit the
    // guest again would be noticed.
    SizeDisplayArea(window, 1350, 978);
    const RECT sized = WindowRect(window);
    for (auto command : {MainWindowCommands::EnhancedSessionCommand, MainWindowCommands::BasicSessionCommand}) {
        FakeRdpControl* before = &Control();
        Command(window, command);
        // The old control has to report its disconnect before the window replaces it, hence the
        // pointer taken before the command.
        before->Fire(MsTscAxEventId::OnDisconnected, {Long(1)});
        Pump();
        ASSERT_NE(&Control(), before);
    }
    ASSERT_EQ(this->window->SessionMode, SessionMode::Basic);
    // The guest reports the resolution already on record, so this is no change and the window
    // stays as the user left it.
    Control().Fire(MsTscAxEventId::OnRemoteDesktopSizeChange, {Long(1024), Long(768)});
    Pump();
    EXPECT_EQ(WindowRect(window), sized);
    EXPECT_EQ(this->window->RemoteDesktopSize.cx, 1024);

    Control().Fire(MsTscAxEventId::OnRemoteDesktopSizeChange, {Long(800), Long(600)});
    Pump();
    EXPECT_EQ(ClientRect(window).right, 1200);
    EXPECT_EQ(ClientRect(window).bottom, 972);  // (600 + 48) x 1.5
    EXPECT_EQ(WindowRect(window).left, sized.left);
    EXPECT_EQ(WindowRect(window).top, sized.top);
}

TEST_F(MainWindowDisplayTest, AMinimizedWindowKeepsItsLayout) {
    HWND window = Start();
    const SIZE display = this->window->DisplaySize;
    // The size in this message is 0 x 0. Taken as a real size, it would shrink the display to
    // nothing.
    SendMessageW(window, WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_EQ(this->window->DisplaySize.cx, display.cx);
    EXPECT_EQ(this->window->DisplaySize.cy, display.cy);
}

TEST_F(MainWindowDisplayTest, TheEnhancedSessionAsksForTheDisplayAreaAndFollowsTheWindow) {
    HWND window = Start(120);
    SizeDisplayArea(window, 1280, 720);
    ASSERT_EQ(this->window->DisplaySize.cx, 1280);
    ASSERT_EQ(this->window->DisplaySize.cy, 720);
    FakeRdpControl* basic = &Control();

    Command(window, MainWindowCommands::EnhancedSessionCommand);
    EXPECT_EQ(basic->disconnects, 1);
    basic->Fire(MsTscAxEventId::OnDisconnected, {Long(1)});
    Pump();
    ASSERT_NE(&Control(), basic);
    EXPECT_EQ(Control().texts["PCB"], Utf8ToWide(this->window->RuntimeId + ";EnhancedMode=1"));
    // The guest is asked for the display area in pixels, without the toolbar, and for the scale of
    // 120 / 96, which is 125 percent.
    EXPECT_TRUE(Control().Logged("DesktopWidth=1280"));
    EXPECT_TRUE(Control().Logged("DesktopHeight=720"));
    EXPECT_TRUE(Control().Logged("DesktopScaleFactor=125"));
    EXPECT_TRUE(Control().Logged("DeviceScaleFactor=100"));
    EXPECT_FALSE(this->window->RecreateDisplayPending);

    // Full screen in an enhanced session keeps the scale.
    const auto zooms = std::count_if(Control().log.begin(), Control().log.end(),
                                     [](const std::string& e) { return e.rfind("ZoomLevel", 0) == 0; });
    // The control's full-screen event is not fired here, so the window keeps its 1280 x 720 area
    // and the first update below still carries that size.
    Command(window, MainWindowCommands::FullScreenCommand);
    EXPECT_EQ(std::count_if(Control().log.begin(), Control().log.end(),
                            [](const std::string& e) { return e.rfind("ZoomLevel", 0) == 0; }),
              zooms);
    EXPECT_EQ(this->window->ScalePercent, 125u);

    // The session counts as active only from the login on. The first timer tick after it sends the
    // area's size together with the scale.
    Control().Fire(MsTscAxEventId::OnLoginComplete);
    EXPECT_EQ(this->window->SessionMode, SessionMode::EnhancedActive);
    SendMessageW(window, WM_TIMER, MainWindow::ResizeTimerId, 0);
    ASSERT_EQ(Control().sessionUpdates.size(), 1u);
    EXPECT_EQ(Control().sessionUpdates[0], (std::vector<ULONG>{1280, 720, 1280, 720, 0, 125, 100}));

    // Nothing changed: nothing is sent. Two sizes within 200 ms: one update, with the last.
    clock->Advance(200);
    SendMessageW(window, WM_TIMER, MainWindow::ResizeTimerId, 0);
    EXPECT_EQ(Control().sessionUpdates.size(), 1u);
    SizeDisplayArea(window, 1000, 600);
    SendMessageW(window, WM_TIMER, MainWindow::ResizeTimerId, 0);
    SizeDisplayArea(window, 1100, 650);
    SendMessageW(window, WM_TIMER, MainWindow::ResizeTimerId, 0);
    EXPECT_EQ(Control().sessionUpdates.size(), 1u);
    // The clock moves only here, so the ticks before it fall within the same instant and send
    // nothing. The tick after it sends 1100 x 650, and 1000 x 600 is never sent.
    clock->Advance(200);
    SendMessageW(window, WM_TIMER, MainWindow::ResizeTimerId, 0);
    ASSERT_EQ(Control().sessionUpdates.size(), 2u);
    EXPECT_EQ(Control().sessionUpdates[1][0], 1100u);
    EXPECT_EQ(Control().sessionUpdates[1][1], 650u);

    // A dropped connection goes back to connecting the same client; the basic session command
    // replaces it with a basic one.
    FakeRdpControl* enhanced = &Control();
    // After a login, a disconnect nobody asked for leads to a second connect on the same control,
    // and the session is only requested again until the next login.
    enhanced->Fire(MsTscAxEventId::OnDisconnected, {Long(2)});
    EXPECT_EQ(&Control(), enhanced);
    EXPECT_EQ(enhanced->connects, 2);
    EXPECT_EQ(this->window->SessionMode, SessionMode::EnhancedRequested);
    Command(window, MainWindowCommands::BasicSessionCommand);
    enhanced->Fire(MsTscAxEventId::OnDisconnected, {Long(1)});
    ASSERT_NE(&Control(), enhanced);
    EXPECT_EQ(Control().texts["PCB"], Utf8ToWide(this->window->RuntimeId));
}

TEST_F(MainWindowDisplayTest, AnEnhancedSessionThatCannotBeHadLeavesTheBasicOneUp) {
    HWND window = Start();
    auto toggle = this->window->Toolbar->FindName<winrt::Windows::UI::Xaml::Controls::Primitives::ToggleButton>(
        L"EnhancedSessionButton");
    ASSERT_TRUE(toggle);
    const std::wstring basicText = Utf8ToWide(this->window->RuntimeId);
    auto askForEnhanced = [&] {
        // The command is posted directly, so the button is set by hand; the checks below can then
        // see it being switched off again.
        toggle->IsChecked(true);  // as the click leaves it
        FakeRdpControl* before = &Control();
        Command(window, MainWindowCommands::EnhancedSessionCommand);
        before->Fire(MsTscAxEventId::OnDisconnected, {Long(1)});
        Pump();
    };

    // Turned away before it logs on: no second try, the basic session comes back.
    askForEnhanced();
    FakeRdpControl* enhanced = &Control();
    // The window releases this control when it replaces it. The extra reference keeps its counters
    // readable and keeps its address from being reused, which the comparison of the two controls
    // relies on.
    enhanced->AddRef();  // looked at once the window has let it go
    ASSERT_EQ(enhanced->texts["PCB"], basicText + L";EnhancedMode=1");
    // No login came before this disconnect. That is the difference from a dropped session, which
    // connects again.
    enhanced->Fire(MsTscAxEventId::OnDisconnected, {Long(2308)});
    Pump();
    EXPECT_EQ(enhanced->connects, 1);
    EXPECT_NE(&Control(), enhanced);
    enhanced->Release();
    EXPECT_EQ(Control().texts["PCB"], basicText);
    EXPECT_EQ(Control().connects, 1);
    EXPECT_EQ(this->window->SessionMode, SessionMode::Basic);
    EXPECT_EQ(toggle->IsChecked(), std::optional<bool>(false));
    EXPECT_FALSE(this->window->RecreateDisplayPending);

    // An enhanced client that cannot be set up: a basic one in its place.
    FakeRdpControl::refusedByNew = {"DesktopWidth"};
    askForEnhanced();
    EXPECT_EQ(Control().texts["PCB"], basicText);
    EXPECT_EQ(Control().connects, 1);
    EXPECT_EQ(this->window->SessionMode, SessionMode::Basic);
    EXPECT_EQ(toggle->IsChecked(), std::optional<bool>(false));
    FakeRdpControl::refusedByNew.clear();

    // A guest that does not take the window's size keeps its own; it is asked once a size.
    askForEnhanced();
    Control().Fire(MsTscAxEventId::OnLoginComplete);
    ASSERT_EQ(this->window->SessionMode, SessionMode::EnhancedActive);
    // The control still records each update it turns down, so the count shows attempts: the second
    // tick does not repeat the refused size, while a new size is tried once more. The session
    // stays active throughout.
    Control().sessionUpdateResult = E_FAIL;
    SendMessageW(window, WM_TIMER, MainWindow::ResizeTimerId, 0);
    clock->Advance(200);
    SendMessageW(window, WM_TIMER, MainWindow::ResizeTimerId, 0);
    EXPECT_EQ(Control().sessionUpdates.size(), 1u);
    SizeDisplayArea(window, 900, 600);
    clock->Advance(200);
    SendMessageW(window, WM_TIMER, MainWindow::ResizeTimerId, 0);
    EXPECT_EQ(Control().sessionUpdates.size(), 2u);
    EXPECT_EQ(this->window->SessionMode, SessionMode::EnhancedActive);
}

TEST_F(MainWindowDisplayTest, TheControlsOwnCloseRequestGoesToTheCloseFlow) {
    HWND window = Start();
    // Starts as true, so the false checked below can only have been written by the window through
    // the pointer in the argument. It keeps the control from closing by itself.
    VARIANT_BOOL allow = VARIANT_TRUE;
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_BYREF | VT_BOOL;
    argument.pboolVal = &allow;
    Control().Fire(MsTscAxEventId::OnConfirmClose, {argument});
    EXPECT_EQ(allow, VARIANT_FALSE);
    MSG message;
    // The close request is looked at but left in the queue, so that the Pump below delivers it to
    // the window.
    ASSERT_TRUE(PeekMessageW(&message, window, WM_CLOSE, WM_CLOSE, PM_NOREMOVE));

    // After the machine has gone, closing the window needs no question.
    this->window->VirtualMachineRunning = false;
    Pump();
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace
