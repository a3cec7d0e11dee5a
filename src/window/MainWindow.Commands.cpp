#include <memory>
#include <utility>

#include <handleapi.h>
#include <process.h>

#include "hcs/HcsCalls.h"
#include "pages/MainWindowControl.h"
#include "pages/PageThreads.h"
#include "support/ConfigurationReference.h"
#include "window/MainWindow.h"

namespace {

// Runs `work` on a thread of its own that nobody waits for. The work gets copies of what it
// needs, so the window may go before the thread ends.
template <class Work>
void StartDetachedThread(Work work) {
    auto* record = new Work(std::move(work));
    auto procedure = [](void* argument) -> unsigned {
        std::unique_ptr<Work> owned(static_cast<Work*>(argument));
        try {
            (*owned)();
        } catch (...) {
            // The pages report their own failures; nothing may leave a thread.
        }
        return 0;
    };
    UINT_PTR thread = _beginthreadex(nullptr, 0, procedure, record, 0, nullptr);
    if (!thread) {
        delete record;
        throw winrt::hresult_error(E_OUTOFMEMORY, L"No thread could be started for the page.");
    }
    CloseHandle(reinterpret_cast<HANDLE>(thread));
}

}  // namespace

LRESULT MainWindow::OnCommandMessage(WORD, WORD id, HWND, BOOL&) {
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
    return 0;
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
    CreateDisplayClient();
    SendMessage(WM_SIZE, SIZE_RESTORED, 0);
    RecreateDisplayPending = false;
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
    StartDetachedThread([window = m_hWnd, path = ConfigurationFilePath] {
        Kivotos::RunVirtualMachineSettingsFlow(window, path);
    });
}

void MainWindow::CreateVirtualHardDiskCommand() {
    StartDetachedThread([owner = m_hWnd] { ShowNewVirtualHardDiskPage(owner); });
}

void MainWindow::DocumentationCommand() { OpenConfigurationReference(); }

void MainWindow::AboutCommand() {
    StartDetachedThread([owner = m_hWnd] { ShowAboutPage(owner); });
}
