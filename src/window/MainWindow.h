#pragma once
// The window of a running virtual machine: the toolbar page in a XAML island along the top,
// the remote display below it. It owns the machine's configuration and compute system, runs
// the toolbar's commands, lays the display out for its DPI, follows the guest's resolution in
// the basic session and implements full screen.
//
// Everything here runs on the window's thread, except the exit handler of the compute system
// (the service's thread), which only touches the two atomic flags and posts WM_CLOSE.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <atlwin.h>
#include <winrt/base.h>

#include "config/VmConfig.h"
#include "hcs/ComputeSystem.h"
#include "pages/MainWindowControl.h"
#include "window/RdpClient.h"
#include "window/ReloadReport.h"

enum class SessionMode : std::uint32_t {
    Basic = 0,              // the display shows the basic console session
    EnhancedRequested = 1,  // an enhanced session is wanted and is being connected
    EnhancedActive = 2,     // the enhanced session has completed its logon
};

class MainWindow final : public ATL::CWindowImpl<MainWindow> {
public:
    static constexpr const wchar_t* ClassName = L"KivotosMainWindow";
    static constexpr UINT_PTR ResizeTimerId = 1;
    static constexpr UINT ResizeIntervalMilliseconds = 200;
    static constexpr UINT_PTR EndSessionTimerId = 2;
    static constexpr UINT EndSessionRetryMilliseconds = 100;
    static constexpr int IconResourceId = 101;

    // Also makes sure that the ActiveX host window class the display lives in is registered.
    explicit MainWindow(std::wstring configurationFilePath);
    ~MainWindow() override;

    // Creates the window as startup does: WS_OVERLAPPEDWINDOW, default position and size, the
    // text "Kivotos". Null when creation was refused (the error page has been shown then).
    HWND CreateMainWindow();

    static ATL::CWndClassInfo GetWndClassInfo() noexcept;
    static std::span<const ATL::MessageMapEntry<MainWindow>> GetMessageMap() noexcept;

    // ---- State ----
    HICON Icon = nullptr;
    winrt::com_ptr<RdpClient> DisplayClient;
    HWND DisplayWindow = nullptr;
    std::uint32_t NormalToolbarHeight = 48;  // device-independent pixels
    std::uint32_t ToolbarHeight = 48;        // 48, or 0 in full screen
    std::shared_ptr<Kivotos::MainWindowControl> Toolbar;
    std::wstring ConfigurationFilePath;
    VmConfig Configuration;
    winrt::com_ptr<ComputeSystem> VirtualMachine;
    std::string RuntimeId;
    std::atomic<bool> VirtualMachineRunning{false};
    std::atomic<bool> RestartPending{false};
    // Why the machine ended when nobody asked it to: shown as the window closes, and the
    // program's status then says it failed. Set on the service's thread before it posts the close.
    std::mutex UnexpectedExitMutex;
    std::optional<winrt::hresult_error> UnexpectedExit;
    bool ExitedUnexpectedly = false;  // on the window's thread: the program's status
    // The close handler's own state, on the window's thread: its last step failed, its error
    // page is up, a close came meanwhile.
    bool CloseFailed = false;
    bool CloseErrorShown = false;
    bool CloseAfterError = false;
    ::SessionMode SessionMode = ::SessionMode::Basic;
    bool RecreateDisplayPending = false;
    // A display made anew (a session switch, a reload) finds a window the user may have sized:
    // the guest's first size in it is taken without resizing the window, which letterboxes it.
    bool KeepWindowSizeForNewDisplay = false;
    SIZE DisplaySize{1024, 768};
    std::uint32_t ScalePercent = 100;
    SIZE RemoteDesktopSize{1024, 768};
    std::uint64_t NextResizeTick = 0;
    RECT SavedWindowRect{};
    LONG_PTR SavedWindowStyle = 0;
    // A maximized window's normal place before full screen: the full-screen move would take it.
    WINDOWPLACEMENT SavedWindowPlacement{};
    std::wstring WindowTitle;
    // What the last reload did, for its report page, and the step it was in when it stopped.
    ReloadReport LastReloadReport;
    std::wstring LastReloadStep;

    // ---- Virtual machine (MainWindowVirtualMachine.cpp) ----
    // Reads the file and makes it a running compute system; throws on failure.
    void InitializeVirtualMachine();
    // Subscribed to the compute system's exit with the window handle; runs on the service's
    // thread, so it touches only the two flags and the handle it was given.
    void OnVirtualMachineExited(HWND window, const std::wstring& eventData);
    std::optional<winrt::hresult_error> TakenUnexpectedExit();

    // ---- Display (MainWindowDisplay.cpp) ----
    // Creates, configures and connects a new display client; throws on failure.
    void CreateDisplayClient();
    void DestroyDisplayClient();
    void OnLoginComplete();
    void OnDisconnected(LONG reason);
    void OnConfirmClose(VARIANT_BOOL* allowClose);
    // The enhanced session's size follows the display area, at most every 200 ms.
    void OnResizeTimer();

    // ---- Layout, guest size and full screen (MainWindowLayout.cpp) ----
    void Layout();
    void OnRemoteDesktopSizeChange(LONG width, LONG height);
    void OnRequestGoFullScreen();
    void OnRequestLeaveFullScreen();
    void OnRequestContainerMinimize();

    // ---- Commands (MainWindowCommands.cpp) ----
    void BasicSessionCommand();
    void EnhancedSessionCommand();
    void FullScreenCommand();
    void PauseVirtualMachineCommand();
    void ResumeVirtualMachineCommand();
    void RestartVirtualMachineCommand();
    void VirtualMachineSettingsCommand();
    void ReloadVirtualMachineSettingsCommand();  // MainWindowReload.cpp
    void CreateVirtualHardDiskCommand();
    void DocumentationCommand();
    void AboutCommand();

    // ---- Exit (MainWindowClose.cpp) and reload (MainWindowReload.cpp) ----
    void OnClose();
    // WM_ENDSESSION: closes as the close question's default answer would, without asking.
    void OnEndSession();
    // Records what it did in LastReloadReport; throws from reading the file, the write-back and
    // the display's reconnection, with LastReloadStep naming the step.
    void ReloadConfiguration();
    // The page "The configuration was reloaded" over the window, from LastReloadReport.
    void ShowReloadReport();

    // ---- Message handlers ----
    LRESULT OnCreateMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnDestroyMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnSizeMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnActivateMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnSetFocusMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnCloseMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnTimerMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnEndSessionMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    // Only ids 4097..4107 reach it; every other WM_COMMAND is left alone.
    LRESULT OnCommandMessage(WORD notifyCode, WORD id, HWND control, BOOL& handled);

private:
    // The command of a toolbar button; its failure reaches OnCommandMessage.
    void RunCommand(WORD id);
    // The window's handlers of the display client's notifications; they go with the client.
    void SubscribeDisplayNotifications();
    // Disconnects the client so that its disconnection notice replaces it.
    void ReplaceDisplayClient();
    // A new client for the current session kind in place of the old one; when an enhanced one
    // cannot be set up, a basic one. Throws when not even that can.
    void RecreateDisplayClient();
    // Back to the basic session, the toolbar's toggle with it.
    void ShowBasicSession();
};
