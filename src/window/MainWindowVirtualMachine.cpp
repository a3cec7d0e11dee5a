#include <nlohmann/json.hpp>

#include <computecore.h>
#include <fileapi.h>
#include <handleapi.h>
#include <shlwapi.h>
#include <synchapi.h>
#include <winerror.h>
#include <winrt/base.h>

#include <optional>
#include <utility>

#include "config/ConfigChanges.h"
#include "config/ConfigFile.h"
#include "hcs/ComputeSystemDocument.h"
#include "hcs/ModificationRequests.h"
#include "hcs/NetworkEndpoint.h"
#include "pages/ConfirmationPage.h"
#include "pages/ForeignSaveConfirmationPage.h"
#include "support/ConfigFolder.h"
#include "support/ErrorContext.h"
#include "support/Errors.h"
#include "support/Files.h"
#include "support/Text.h"
#include "window/ConfigWriteBack.h"
#include "window/DerivedFileName.h"
#include "window/ForeignSavedState.h"
#include "window/MainWindow.h"
#include "window/OutsideFilesQuestion.h"
#include "window/UnexpectedExit.h"
#include "xamlhost/LocalizedStrings.h"

namespace {

constexpr const char* SaveStateFileSuffix = ".SaveState.vmrs";

void GrantAccess(const std::wstring& vmId, const std::wstring& path) {
    ThrowIfFailedWhile(HcsGrantVmAccess(vmId.c_str(), path.c_str()),
                       L"Granting the machine access to '" + path + L"'.");
}

using CreateEmptyStateFile = HRESULT(WINAPI*)(PCWSTR);

// A state file named after the machine unless the configuration names one; created when it is
// not there yet, and granted to the machine either way.
void PrepareStateFile(std::string& item, const std::string& name, const char* suffix, CreateEmptyStateFile create,
                      const wchar_t* kind, const std::wstring& vmId) {
    if (item.empty()) item = DerivedFileName(name, suffix);
    std::wstring path = ConfigItemPath(item);
    if (!PathFileExistsW(path.c_str()))
        ThrowIfFailedWhile(create(path.c_str()), std::wstring(L"Creating the ") + kind + L" file '" + path + L"'.");
    GrantAccess(vmId, path);
}

// The time of the file's last change; none when it cannot be read.
std::optional<LONGLONG> LastWriteTimeOf(const std::wstring& path) {
    HANDLE file = OpenFileExtended(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    FILE_BASIC_INFO basic{};
    BOOL read = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(file);
    if (!read) return std::nullopt;
    return basic.LastWriteTime.QuadPart;
}

// A kill between a completed save and the write-back that names it leaves a whole saved state
// (the host puts it in place only once complete) that the configuration does not name. It is
// resumed when no run went on after it (its guest state is older; the host checks that it is
// this machine's); otherwise the start stops and says so, and the file stays for the user.
void AdoptUnnamedSavedState(VmConfig& configuration) {
    if (!configuration.SaveStateFile.empty()) return;
    const std::string derived = DerivedFileName(configuration.Name, SaveStateFileSuffix);
    const std::wstring path = ConfigItemPath(derived);
    auto saved = LastWriteTimeOf(path);
    if (!saved) return;
    auto guestState = LastWriteTimeOf(ConfigItemPath(configuration.GuestStateFile));
    if (guestState && *guestState <= *saved) {
        configuration.SaveStateFile = derived;
        return;
    }
    throw winrt::
        hresult_error(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
                      L"The saved state file '" + path +
                          L"' is not named by the configuration and is older "
                          L"than the machine's guest state, so it is not resumed; it is kept as it is. Name it "
                          L"as \"SaveStateFile\" to resume it anyway, or move it away to start the machine afresh.");
}

// Creates the machine. A saved state the host does not know as this user's is restored only
// when the user says so; otherwise nothing starts and the file stays as it is, since a fresh
// start would move the machine's disks and guest state on from under it.
winrt::com_ptr<ComputeSystem> CreateComputeSystem(HWND owner, const std::wstring& vmId, const VmConfig& configuration) {
    const std::string document = BuildComputeSystemDocument(configuration);
    try {
        return ComputeSystem::Create(vmId, Utf8ToWide(document));
    } catch (const winrt::hresult_error& error) {
        if (configuration.SaveStateFile.empty() || !IsForeignSavedStateRefusal(error.code())) throw;
        const std::wstring path = ConfigItemPath(configuration.SaveStateFile);
        // What the host found wrong with it is in its trace; the page names the file.
        auto page = AskWithConfirmationPage<Kivotos::ForeignSaveConfirmationPage>(owner, path);
        if (!page || page->Status() != Kivotos::ForeignSaveConfirmationStatus::Restore) {
            const winrt::hstring declined = GetLocalizedStringOrKey(L"ForeignSaveConfirmationPage/DeclinedText");
            throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_CANCELLED), FormatWide(declined.c_str(), path.c_str()));
        }
    }
    return ComputeSystem::Create(vmId, Utf8ToWide(AllowingForeignSave(document)));
}

}  // namespace

void MainWindow::InitializeVirtualMachine() {
    const VmConfigFile loaded = LoadVmConfigFileToStart(ConfigurationFilePath);
    const std::string& fileText = loaded.Text;
    Configuration = loaded.Config;
    // Measured before start-up fills in state files, endpoints and addresses and clears a
    // consumed saved state: those are the program's own updates, not losses of the user's text.
    const std::vector<ConfigChange> losses = FindWriteBackChanges(fileText, Configuration);
    const std::wstring vmId = Utf8ToWide(Configuration.Name);

    // Named now, so that the question sees where they would be made.
    if (Configuration.GuestStateFile.empty())
        Configuration.GuestStateFile = DerivedFileName(Configuration.Name, ".vmgs");
    if (Configuration.RuntimeStateFile.empty())
        Configuration.RuntimeStateFile = DerivedFileName(Configuration.Name, ".vmrs");
    // Before anything is granted, made or opened: a configuration may come from anyone.
    ConfirmOutsideFiles(m_hWnd, ConfigurationFilePath, fileText, Configuration);

    for (const auto& entry : Configuration.ScsiDevices) {
        if (entry.Type == ScsiDeviceKind::PhysicalDevice) continue;
        std::wstring path = ConfigItemPath(entry.Path);
        if (PathFileExistsW(path.c_str())) GrantAccess(vmId, path);
    }
    PrepareStateFile(Configuration.GuestStateFile, Configuration.Name, ".vmgs", &HcsCreateEmptyGuestStateFile,
                     L"guest state", vmId);
    PrepareStateFile(Configuration.RuntimeStateFile, Configuration.Name, ".vmrs", &HcsCreateEmptyRuntimeStateFile,
                     L"runtime state", vmId);
    AdoptUnnamedSavedState(Configuration);
    if (!Configuration.SaveStateFile.empty()) {
        // A missing saved state is not made up here: creating the machine then fails.
        std::wstring path = ConfigItemPath(Configuration.SaveStateFile);
        if (PathFileExistsW(path.c_str())) GrantAccess(vmId, path);
    }

    for (auto& adapter : Configuration.NetworkAdapters) {
        DeleteNetworkEndpoint(adapter);
        if (!adapter.Connected) continue;
        try {
            CreateNetworkEndpoint(Configuration.Name, adapter);
        } catch (...) {
            // Creating this adapter's endpoint: a failure is ignored; the machine starts without its
            // network rather than not at all.
        }
    }

    VirtualMachine = CreateComputeSystem(m_hWnd, vmId, Configuration);
    VirtualMachine->SystemExited.Add(
        [this, window = m_hWnd](const std::wstring& data) { OnVirtualMachineExited(window, data); });
    VirtualMachine->Start();
    UpdateGpu(*VirtualMachine, Configuration.Gpu);
    VirtualMachineRunning = true;

    if (!Configuration.SaveStateFile.empty()) {
        // The machine has resumed from it; the next start must not resume it again.
        DeleteFilePath(ConfigItemPath(Configuration.SaveStateFile).c_str());
        Configuration.SaveStateFile.clear();
    }

    WriteBackConfig(ConfigurationFilePath, fileText, losses, Configuration);

    nlohmann::json properties = nlohmann::json::parse(WideToUtf8(VirtualMachine->GetProperties()));
    RuntimeId = properties["RuntimeId"].get<std::string>();

    WindowTitle = FormatWide(L"%s - Kivotos", vmId.c_str());
    ::SetWindowTextW(m_hWnd, WindowTitle.c_str());
}

void MainWindow::OnVirtualMachineExited(HWND window, const std::wstring& eventData) {
    // The restart command ends the machine itself and starts the next one.
    if (RestartPending.exchange(false)) return;
    if (auto failure = UnexpectedExitError(eventData)) {
        std::lock_guard lock(UnexpectedExitMutex);
        UnexpectedExit = std::move(failure);
    }
    VirtualMachineRunning = false;
    Sleep(200);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
}

std::optional<winrt::hresult_error> MainWindow::TakenUnexpectedExit() {
    std::lock_guard lock(UnexpectedExitMutex);
    return std::exchange(UnexpectedExit, std::nullopt);
}
