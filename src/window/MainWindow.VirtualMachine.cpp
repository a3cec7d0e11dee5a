#include <nlohmann/json.hpp>

#include <computecore.h>
#include <shlwapi.h>
#include <synchapi.h>

#include "config/ConfigChanges.h"
#include "config/ConfigFile.h"
#include "hcs/ComputeSystemDocument.h"
#include "hcs/ModificationRequests.h"
#include "hcs/NetworkEndpoint.h"
#include "support/ConfigurationFolder.h"
#include "support/Errors.h"
#include "support/Files.h"
#include "support/Text.h"
#include "window/ConfigurationWriteBack.h"
#include "window/DerivedFileName.h"
#include "window/MainWindow.h"

namespace {

void GrantAccess(const std::wstring& vmId, const std::wstring& path) {
    ThrowIfFailed(HcsGrantVmAccess(vmId.c_str(), path.c_str()));
}

using CreateEmptyStateFile = HRESULT(WINAPI*)(PCWSTR);

// A state file named after the machine unless the configuration names one; created when it is
// not there yet, and granted to the machine either way.
void PrepareStateFile(std::string& item, const std::string& name, const char* suffix, CreateEmptyStateFile create,
                      const std::wstring& vmId) {
    if (item.empty()) item = DerivedFileName(name, suffix);
    std::wstring path = ConfigurationItemPath(item);
    if (!PathFileExistsW(path.c_str())) ThrowIfFailed(create(path.c_str()));
    GrantAccess(vmId, path);
}

}  // namespace

void MainWindow::InitializeVirtualMachine() {
    const VmConfigFile loaded = LoadVmConfigFile(ConfigurationFilePath);
    const std::string& fileText = loaded.Text;
    Configuration = loaded.Config;
    // Measured before start-up fills in state files, endpoints and addresses and clears a
    // consumed saved state: those are the program's own updates, not losses of the user's text.
    const std::vector<ConfigChange> losses = FindWriteBackChanges(fileText, Configuration);
    const std::wstring vmId = Utf8ToWide(Configuration.Name);

    for (const auto& entry : Configuration.ScsiDevices) {
        if (entry.Type == ScsiDeviceKind::PhysicalDevice) continue;
        std::wstring path = ConfigurationItemPath(entry.Path);
        if (PathFileExistsW(path.c_str())) GrantAccess(vmId, path);
    }
    PrepareStateFile(Configuration.GuestStateFile, Configuration.Name, ".vmgs", &HcsCreateEmptyGuestStateFile, vmId);
    PrepareStateFile(Configuration.RuntimeStateFile, Configuration.Name, ".vmrs", &HcsCreateEmptyRuntimeStateFile,
                     vmId);
    if (!Configuration.SaveStateFile.empty()) {
        // A missing saved state is not made up here: creating the machine then fails.
        std::wstring path = ConfigurationItemPath(Configuration.SaveStateFile);
        if (PathFileExistsW(path.c_str())) GrantAccess(vmId, path);
    }

    for (auto& adapter : Configuration.NetworkAdapters) {
        DeleteNetworkEndpoint(adapter);
        if (!adapter.Connected) continue;
        try {
            CreateNetworkEndpoint(Configuration.Name, adapter);
        } catch (...) {
            // The machine starts without this adapter's network rather than not at all.
        }
    }

    const std::wstring document = Utf8ToWide(BuildComputeSystemDocument(Configuration));
    VirtualMachine = ComputeSystem::Create(vmId, document);
    VirtualMachine->SystemExited.Add([this, window = m_hWnd](const std::wstring&) { OnVirtualMachineExited(window); });
    VirtualMachine->Start();
    UpdateGpu(*VirtualMachine, Configuration.Gpu);
    VirtualMachineRunning = true;

    if (!Configuration.SaveStateFile.empty()) {
        // The machine has resumed from it; the next start must not resume it again.
        DeleteFilePath(ConfigurationItemPath(Configuration.SaveStateFile).c_str());
        Configuration.SaveStateFile.clear();
    }

    WriteBackConfiguration(ConfigurationFilePath, fileText, losses, Configuration);

    nlohmann::json properties = nlohmann::json::parse(WideToUtf8(VirtualMachine->GetProperties()));
    RuntimeId = properties["RuntimeId"].get<std::string>();

    WindowTitle = FormatWide(L"%s - Kivotos", vmId.c_str());
    ::SetWindowTextW(m_hWnd, WindowTitle.c_str());
}

void MainWindow::OnVirtualMachineExited(HWND window) {
    // The restart command ends the machine itself and starts the next one.
    if (RestartPending.exchange(false)) return;
    VirtualMachineRunning = false;
    Sleep(200);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
}
