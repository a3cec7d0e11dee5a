#include "window/MainWindow.h"

#include <utility>

#include "config/ConfigFile.h"
#include "hcs/ModificationRequests.h"
#include "pages/ConfirmationPage.h"
#include "pages/ExitConfirmationPage.h"
#include "pages/MessagePage.h"
#include "support/ConfigFolder.h"
#include "support/Errors.h"
#include "support/Files.h"
#include "support/Text.h"
#include "window/DerivedFileName.h"
#include "window/SaveOptions.h"

namespace {

constexpr const char* SaveStateFileSuffix = ".SaveState.vmrs";

// Saves the machine into its save state file and ends it, or, when the save fails, says why and
// lets the machine run on as before.
void SuspendToSaveStateFile(ComputeSystem& machine, VmConfig& configuration,
                            const std::wstring& configurationFilePath) {
    // The GPU cannot be part of a saved state.
    UpdateGpu(machine, GpuSettings{});
    machine.Pause(L"");

    if (configuration.SaveStateFile.empty())
        configuration.SaveStateFile = DerivedFileName(configuration.Name, SaveStateFileSuffix);
    std::wstring path = ConfigItemPath(configuration.SaveStateFile);
    // A file left by an earlier save must not outlive a save that fails.
    DeleteFilePath(path.c_str());

    try {
        machine.Save(Utf8ToWide(BuildSaveOptionsDocument(path)));
    } catch (const winrt::hresult_error& error) {
        // A partial state must not be restored at the next start.
        DeleteFilePath(path.c_str());
        configuration.SaveStateFile.clear();
        ShowErrorPage(error);
    }

    if (!configuration.SaveStateFile.empty()) {
        machine.Terminate();
        // The file names the state file by the relative name it holds, so the next start
        // finds it beside the configuration and resumes from it.
        SaveVmConfigFile(configurationFilePath, configuration);
    } else {
        machine.Resume();
        UpdateGpu(machine, configuration.Gpu);
    }
}

}  // namespace

// A machine that is no longer running has nothing to save: the window goes at once. While it
// runs, closing asks what to do with it. (A restart that failed before it made the new compute
// system leaves nothing to save either.)
void MainWindow::OnClose() {
    // The machine's exit notice closes the window while this handler's own error page is up
    // (a power off that ended the machine but failed to keep its guest state): the page first.
    if (CloseErrorShown) {
        CloseAfterError = true;
        return;
    }
    if (!VirtualMachineRunning || !VirtualMachine) {
        // What ended a machine nobody asked to end is said before the window goes.
        if (auto failure = TakenUnexpectedExit()) {
            ExitedUnexpectedly = true;
            ShowErrorPage(*failure);
        }
        if (CloseFailed) ExitedUnexpectedly = true;
        DestroyWindow();
        return;
    }

    try {
        auto page = AskWithConfirmationPage<Kivotos::ExitConfirmationPage>(m_hWnd);
        if (!page) return;
        switch (page->Status()) {
        case Kivotos::ExitConfirmationStatus::Suspend:
            SuspendToSaveStateFile(*VirtualMachine, Configuration, ConfigurationFilePath);
            break;
        case Kivotos::ExitConfirmationStatus::PowerOff:
            VirtualMachine->Pause(L"");
            VirtualMachine->Terminate();
            break;
        default: break;
        }
        CloseFailed = false;
    } catch (...) {
        // Nothing around the message loop would report it. The window stays, with the machine
        // as the failed step left it (a paused machine, for one, refuses to be paused again),
        // so that the user sees why and can try again; unless the machine has ended, when
        // there is nothing left to try and the window goes.
        CloseFailed = true;
        CloseErrorShown = true;
        ShowErrorPage(ToHResultError());
        CloseErrorShown = false;
        if (std::exchange(CloseAfterError, false) && IsWindow()) OnClose();
    }
}
