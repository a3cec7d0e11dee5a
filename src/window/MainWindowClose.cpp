#include "window/MainWindow.h"

#include <optional>
#include <string>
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
#include "support/Trace.h"
#include "window/DerivedFileName.h"
#include "window/SaveOptions.h"

namespace {

constexpr const char* SaveStateFileSuffix = ".SaveState.vmrs";

// Saves the machine into its save state file and ends it, and writes the configuration that
// names the file. When the save fails, nothing names a partial file and the machine is left
// paused, without its GPU: the failure is returned.
std::optional<winrt::hresult_error> SaveAndTerminate(ComputeSystem& machine, VmConfig& configuration,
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
        return error;
    }
    machine.Terminate();
    // The file names the state file by the relative name it holds, so the next start finds it
    // beside the configuration and resumes from it.
    SaveVmConfigFile(configurationFilePath, configuration);
    return std::nullopt;
}

// Saves the machine and ends it (true), or, when the save fails, says why and lets the machine
// run on as before.
bool SuspendToSaveStateFile(ComputeSystem& machine, VmConfig& configuration,
                            const std::wstring& configurationFilePath) {
    auto failure = SaveAndTerminate(machine, configuration, configurationFilePath);
    if (!failure) return true;
    ShowErrorPage(*failure);
    machine.Resume();
    UpdateGpu(machine, configuration.Gpu);
    return false;
}

std::string Described(const winrt::hresult_error& error) {
    return FormatNarrow("[0x%08X] - %s", static_cast<unsigned>(error.code()),
                        WideToUtf8(std::wstring(error.message())).c_str());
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
            // Ended, it has nothing more to save: a later close, or the end of the session,
            // must not save over the state just kept.
            if (SuspendToSaveStateFile(*VirtualMachine, Configuration, ConfigurationFilePath))
                VirtualMachineRunning = false;
            break;
        case Kivotos::ExitConfirmationStatus::PowerOff:
            VirtualMachine->Pause(L"");
            VirtualMachine->Terminate();
            VirtualMachineRunning = false;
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

// Nobody is there to answer at the end of the session: the close question's default answer is
// taken, the save. Should it fail, the machine is powered off instead, so that its guest state
// is written back all the same and nothing waits for a person; the status says so.
void MainWindow::OnEndSession() {
    // A question over the window closes unanswered by its own notice; the close follows it.
    if (!::IsWindowEnabled(m_hWnd)) {
        ::SetTimer(m_hWnd, EndSessionTimerId, EndSessionRetryMilliseconds, nullptr);
        return;
    }
    ::KillTimer(m_hWnd, EndSessionTimerId);
    if (VirtualMachineRunning && VirtualMachine) {
        try {
            if (auto failure = SaveAndTerminate(*VirtualMachine, Configuration, ConfigurationFilePath)) {
                ExitedUnexpectedly = true;
                ReportUnseen("the session ends and the machine could not be saved, so it is turned off: " +
                             Described(*failure));
                VirtualMachine->Terminate();
            }
            VirtualMachineRunning = false;
        } catch (...) {
            ExitedUnexpectedly = true;
            ReportUnseen("the session ends and the machine could not be closed: " + Described(ToHResultError()));
        }
    }
    if (auto failure = TakenUnexpectedExit()) {
        ExitedUnexpectedly = true;
        ReportUnseen(Described(*failure));
    }
    if (CloseFailed) ExitedUnexpectedly = true;
    DestroyWindow();
}
