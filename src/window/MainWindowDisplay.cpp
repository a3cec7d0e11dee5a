#include <atlbase.h>
#include <atlhost.h>
#include <synchapi.h>
#include <winbase.h>

#include "support/Errors.h"
#include "support/Text.h"
#include "support/Trace.h"
#include "window/MainWindow.h"

namespace {

constexpr wchar_t ActiveXHostClassName[] = L"AtlAxWin140";
constexpr wchar_t ConsoleServer[] = L"localhost";
constexpr LONG ConsolePort = 2179;
constexpr wchar_t ConsoleServiceClass[] = L"Microsoft Virtual Console Service";
constexpr LONG PerformanceFlags = 0x190;
constexpr LONG MinimumInputSendInterval = 20;

// Settings the control may not know; the display works without them.
void TrySetExtendedProperty(RdpClient& client, const wchar_t* name, const VARIANT& value) {
    try {
        client.SetExtendedProperty(name, value);
    } catch (...) {
        // Setting an extended property of the control: a failure is ignored.
    }
}

}  // namespace

void MainWindow::CreateDisplayClient() {
    winrt::com_ptr<RdpClient> client = RdpClient::Create();
    DisplayClient = client;
    client->Advise();

    DisplayWindow = CreateWindowExW(0, ActiveXHostClassName, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr,
                                    nullptr, nullptr);
    if (!DisplayWindow) ThrowLastError();
    ThrowIfFailed(AtlAxAttachControl(client->Control.get(), DisplayWindow, nullptr));

    IMsRdpClientAdvancedSettings& advanced = *client->AdvancedSettings;
    IMsRdpClientNonScriptable& nonScriptable = *client->NonScriptableSettings;
    ThrowIfFailed(nonScriptable.put_ConnectionBarText(ATL::CComBSTR(WindowTitle)));
    ThrowIfFailed(advanced.put_EnableAutoReconnect(VARIANT_FALSE));
    ThrowIfFailed(advanced.put_RelativeMouseMode(VARIANT_TRUE));
    ThrowIfFailed(advanced.put_AuthenticationServiceClass(ATL::CComBSTR(ConsoleServiceClass)));
    ThrowIfFailed(advanced.put_AuthenticationLevel(0));
    ThrowIfFailed(nonScriptable.put_EnableCredSspSupport(VARIANT_TRUE));
    ThrowIfFailed(nonScriptable.put_NegotiateSecurityLayer(VARIANT_FALSE));
    ApplyKeyboardSettings(*client, Configuration.Keyboard);
    ApplyEnhancedSessionSettings(*client, Configuration.EnhancedSession);
    // Full screen is ours to do: the control asks through OnRequestGoFullScreen.
    ThrowIfFailed(advanced.put_ContainerHandledFullScreen(1));
    TrySetExtendedProperty(*client, L"DisableCredentialsDelegation", MakeBoolVariant(true));
    TrySetExtendedProperty(*client, L"AllowAxToContainerEvents", MakeBoolVariant(true));
    ThrowIfFailed(advanced.put_PerformanceFlags(PerformanceFlags));
    TrySetExtendedProperty(*client, L"EnableHardwareMode", MakeBoolVariant(true));
    TrySetExtendedProperty(*client, L"EnableFrameBufferRedirection", MakeBoolVariant(true));
    TrySetExtendedProperty(*client, L"AllowRelativeMouseMode", MakeBoolVariant(true));
    ThrowIfFailed(advanced.put_GrabFocusOnConnect(VARIANT_FALSE));

    SubscribeDisplayNotifications();

    if (!SetTimer(m_hWnd, ResizeTimerId, ResizeIntervalMilliseconds, nullptr)) ThrowLastError();

    ThrowIfFailed(client->Control->put_Server(ATL::CComBSTR(ConsoleServer)));
    ThrowIfFailed(advanced.put_RDPPort(ConsolePort));
    ThrowIfFailed(advanced.put_minInputSendInterval(MinimumInputSendInterval));

    // The console service finds the machine by the pre-connection blob.
    std::string preConnection = RuntimeId;
    if (SessionMode == ::SessionMode::EnhancedRequested) {
        preConnection += ";EnhancedMode=1";
        ThrowIfFailed(client->Control->put_DesktopWidth(DisplaySize.cx));
        ThrowIfFailed(client->Control->put_DesktopHeight(DisplaySize.cy));
        TrySetExtendedProperty(*client, L"DesktopScaleFactor",
                               MakeUInt32Variant(static_cast<ULONG>(MulDiv(100, GetDpiForWindow(m_hWnd), 96))));
        TrySetExtendedProperty(*client, L"DeviceScaleFactor", MakeUInt32Variant(100));
    }
    ThrowIfFailed(client->SecuredSettings->put_PCB(ATL::CComBSTR(Utf8ToWide(preConnection))));

    client->Connect();
    ::SetFocus(DisplayWindow);
}

void MainWindow::SubscribeDisplayNotifications() {
    RdpClient& client = *DisplayClient;
    client.OnLoginComplete.Add([this] { OnLoginComplete(); });
    client.OnDisconnected.Add([this](LONG reason) { OnDisconnected(reason); });
    client.OnRequestGoFullScreen.Add([this] { OnRequestGoFullScreen(); });
    client.OnRequestLeaveFullScreen.Add([this] { OnRequestLeaveFullScreen(); });
    client.OnRemoteDesktopSizeChange.Add([this](LONG width, LONG height) { OnRemoteDesktopSizeChange(width, height); });
    client.OnRequestContainerMinimize.Add([this] { OnRequestContainerMinimize(); });
    client.OnConfirmClose.Add([this](VARIANT_BOOL* allowClose) { OnConfirmClose(allowClose); });
}

void MainWindow::DestroyDisplayClient() {
    KillTimer(m_hWnd, ResizeTimerId);
    if (DisplayClient) DisplayClient->Unadvise();
    if (DisplayWindow && ::DestroyWindow(DisplayWindow)) DisplayWindow = nullptr;
    DisplayClient = nullptr;
}

void MainWindow::OnLoginComplete() {
    if (SessionMode != ::SessionMode::EnhancedRequested) return;
    // A size the window never has: the next resize tick sends the window's size to the guest.
    RemoteDesktopSize = {0, 0};
    SessionMode = ::SessionMode::EnhancedActive;
}

void MainWindow::OnDisconnected(LONG) {
    // An enhanced session that ends before it has logged on, without the window asking, was
    // turned away (a machine without an enhanced display, a console that refuses it): asking
    // again would be turned away again, so the basic session takes its place.
    const bool enhancedRefused = SessionMode == ::SessionMode::EnhancedRequested && !RecreateDisplayPending;
    if (SessionMode == ::SessionMode::EnhancedActive) SessionMode = ::SessionMode::EnhancedRequested;
    // Once the machine is gone there is nothing to connect to.
    if (!VirtualMachineRunning) return;
    if (enhancedRefused) {
        TraceProgram("the enhanced session could not be connected; the basic session is shown");
        ShowBasicSession();
        RecreateDisplayPending = true;
    }
    if (RecreateDisplayPending) {
        RecreateDisplayClient();
        return;
    }
    if (DisplayClient) DisplayClient->Connect();
}

void MainWindow::RecreateDisplayClient() {
    DestroyDisplayClient();
    try {
        CreateDisplayClient();
    } catch (...) {
        if (SessionMode == ::SessionMode::Basic) throw;
        // The enhanced display could not be set up: the basic one comes back, so the guest
        // stays on the screen.
        TraceProgram("the enhanced display could not be set up; the basic session is shown");
        DestroyDisplayClient();
        ShowBasicSession();
        CreateDisplayClient();
    }
    SendMessage(WM_SIZE, SIZE_RESTORED, 0);
    RecreateDisplayPending = false;
    KeepWindowSizeForNewDisplay = true;
}

void MainWindow::ShowBasicSession() {
    SessionMode = ::SessionMode::Basic;
    // The toolbar's toggle says which session is shown.
    if (!Toolbar) return;
    if (auto toggle = Toolbar->FindName<winrt::Windows::UI::Xaml::Controls::Primitives::ToggleButton>(
            L"EnhancedSessionButton"))
        toggle->IsChecked(false);
}

void MainWindow::OnConfirmClose(VARIANT_BOOL* allowClose) {
    // The close flow decides, not the control.
    if (allowClose) *allowClose = VARIANT_FALSE;
    ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void MainWindow::OnResizeTimer() {
    if (SessionMode != ::SessionMode::EnhancedActive || !DisplayClient) return;
    const ULONGLONG now = GetTickCount64();
    if (now < NextResizeTick) return;
    NextResizeTick = now + ResizeIntervalMilliseconds;
    if (DisplaySize.cx == RemoteDesktopSize.cx && DisplaySize.cy == RemoteDesktopSize.cy) return;
    const auto width = static_cast<ULONG>(DisplaySize.cx);
    const auto height = static_cast<ULONG>(DisplaySize.cy);
    // The size counts as asked for either way: a guest that refuses it keeps its own desktop,
    // which the display shows as it is, and is asked again once the window's size changes, not
    // on every tick. A refusal is no reason to end the session.
    RemoteDesktopSize = DisplaySize;
    const HRESULT status = DisplayClient->Control->UpdateSessionDisplaySettings(width, height, width, height, 0,
                                                                                ScalePercent, 100);
    if (FAILED(status))
        TraceProgram(FormatNarrow("the enhanced session keeps its desktop size: %ux%u was refused (0x%08X)", width,
                                  height, static_cast<unsigned>(status)));
}
