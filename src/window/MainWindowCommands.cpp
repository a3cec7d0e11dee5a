#include "pages/MainWindowControl.h"
#include "pages/MessagePage.h"
#include "pages/PageThreads.h"
#include "support/ConfigurationReference.h"
#include "support/DetachedThread.h"
#include "support/Errors.h"
#include "window/MainWindow.h"

LRESULT MainWindow::OnCommandMessage(WORD, WORD id, HWND, BOOL&) {
    try {
        RunCommand(id);
    } catch (...) {
        // Nothing around the message loop would report it, and ending the program would end
        // a machine that may still run (a pause the service refused, for one). The user sees
        // why; a restart that lost its machine leaves nothing to go on with, so the window goes.
        ShowErrorPage(ToHResultError());
        if (!VirtualMachine || !VirtualMachineRunning) PostMessage(WM_CLOSE);
    }
    return 0;
}

void MainWindow::RunCommand(WORD id) {
    namespace Commands = MainWindowCommands;
    switch (id) {
    case Commands::BasicSessionCommand: BasicSessionCommand(); break;
    case Commands::EnhancedSessionCommand: EnhancedSessionCommand(); break;
    case Commands::FullScreenCommand: FullScreenCommand(); break;
    case Commands::PauseVirtualMachineCommand: PauseVirtualMachineCommand(); break;
    case Commands::ResumeVirtualMachineCommand: ResumeVirtualMachineCommand(); break;
    case Commands::RestartVirtualMachineCommand: RestartVirtualMachineCommand(); break;
    case Commands::VirtualMachineSettingsCommand: VirtualMachineSettingsCommand(); break;
    case Commands::ReloadVirtualMachineSettingsCommand: ReloadVirtualMachineSettingsCommand(); break;
    case Commands::CreateVirtualHardDiskCommand: CreateVirtualHardDiskCommand(); break;
    case Commands::DocumentationCommand: DocumentationCommand(); break;
    case Commands::AboutCommand: AboutCommand(); break;
    default: break;
    }
}

// The disconnection notice replaces the client. A window whose last replacement failed has
// no client to disconnect: it gets the new one at once.
void MainWindow::ReplaceDisplayClient() {
    RecreateDisplayPending = true;
    if (DisplayClient) {
        DisplayClient->Disconnect();
        return;
    }
    if (!VirtualMachineRunning) return;
    RecreateDisplayClient();
}

void MainWindow::BasicSessionCommand() {
    SessionMode = ::SessionMode::Basic;
    ReplaceDisplayClient();
}

void MainWindow::EnhancedSessionCommand() {
    SessionMode = ::SessionMode::EnhancedRequested;
    ReplaceDisplayClient();
}

void MainWindow::FullScreenCommand() {
    if (!DisplayClient) return;
    if (SessionMode == ::SessionMode::Basic) {
        ScalePercent = 100;
        DisplayClient->SetExtendedProperty(L"ZoomLevel", MakeUInt32Variant(100));
    }
    DisplayClient->EnterFullScreen();
}

void MainWindow::PauseVirtualMachineCommand() { VirtualMachine->Pause(L""); }

void MainWindow::ResumeVirtualMachineCommand() { VirtualMachine->Resume(); }

void MainWindow::RestartVirtualMachineCommand() {
    RestartPending = true;
    try {
        VirtualMachine->Terminate();
    } catch (...) {
        RestartPending = false;  // no exit is coming that the flag could belong to
        throw;
    }
    // Closing the old system's handle ends its notifications: an exit notice it had not
    // delivered by then is dropped, and must not swallow the next machine's real exit.
    VirtualMachine = nullptr;
    RestartPending = false;
    InitializeVirtualMachine();
    // The new machine has a new runtime id: the display needs a client that names it.
    ReplaceDisplayClient();
}

void MainWindow::VirtualMachineSettingsCommand() {
    StartDetachedThread(
        [window = m_hWnd, path = ConfigurationFilePath] { Kivotos::RunVirtualMachineSettingsFlow(window, path); });
}

void MainWindow::CreateVirtualHardDiskCommand() {
    StartDetachedThread([owner = m_hWnd] { ShowNewVirtualHardDiskPage(owner); });
}

void MainWindow::DocumentationCommand() { OpenConfigurationReference(); }

void MainWindow::AboutCommand() {
    StartDetachedThread([owner = m_hWnd] { ShowAboutPage(owner); });
}
