#include "window/MainWindow.h"

#include <cstdint>
#include <utility>

#include <computecore.h>
#include <shlwapi.h>

#include "config/ConfigChanges.h"
#include "config/ConfigFile.h"
#include "hcs/ModificationRequests.h"
#include "hcs/NetworkEndpoint.h"
#include "pages/ReloadConfirmationPage.h"
#include "support/ConfigFolder.h"
#include "support/Errors.h"
#include "support/Text.h"
#include "window/ConfigWriteBack.h"
#include "window/ConfirmationPage.h"
#include "window/ReloadPlan.h"
#include "xamlhost/PagePresentation.h"

namespace {

// A step the running machine may refuse: the refusal ends that step only, and the
// configuration keeps what the step had not yet changed.
template <class Step>
void Tolerated(Step step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

ComputeSystem& RunningMachine(const winrt::com_ptr<ComputeSystem>& machine) {
    // A restart that failed half-way leaves the window without a compute system.
    if (!machine) throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), L"No virtual machine is running.");
    return *machine;
}

RdpClient& CurrentDisplayClient(const winrt::com_ptr<RdpClient>& client) {
    // A display that could not be replaced after a disconnection leaves none.
    if (!client) throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), L"No display client is connected.");
    return *client;
}

bool FileExists(const std::wstring& path) {
    return !path.empty() && PathFileExistsW(path.c_str());
}

// Gives the machine access to the file of a disk or image entry, when there is one. False when
// the entry names a file that does not exist.
bool GrantStorageAccess(const std::string& vmName, const ScsiDeviceSettings& entry) {
    if (entry.Type == ScsiDeviceKind::PhysicalDevice) return true;
    std::wstring path = ConfigItemPath(entry.Path);
    if (!FileExists(path)) return false;
    ThrowIfFailed(HcsGrantVmAccess(Utf8ToWide(vmName).c_str(), path.c_str()));
    return true;
}

void ReloadComPort(const winrt::com_ptr<ComputeSystem>& machine, std::int32_t index, std::string& running,
                   const std::string& file) {
    if (EqualsIgnoringAsciiCase(running, file)) return;
    if (running.empty())
        AddComPort(RunningMachine(machine), index, file);
    else if (file.empty())
        RemoveComPort(RunningMachine(machine), index, file);
    else
        UpdateComPort(RunningMachine(machine), index, file);
    running = file;
}

void ReloadNetworkAdapters(const winrt::com_ptr<ComputeSystem>& machine, VmConfig& configuration,
                           const std::vector<NetworkAdapterSettings>& file) {
    auto changes = CompareNetworkAdapters(configuration.NetworkAdapters, file);
    std::vector<NetworkAdapterSettings> result = changes.Unchanged;

    for (const auto& adapter : changes.Remove) {
        try {
            RemoveNetworkAdapter(RunningMachine(machine), adapter);
            DeleteNetworkEndpoint(adapter);
        } catch (...) {
            // Still attached, so it stays configured.
            result.push_back(adapter);
        }
    }

    for (auto& adapter : changes.Add) {
        bool endpointCreated = false;
        try {
            DeleteNetworkEndpoint(adapter);
            if (adapter.Connected) {
                CreateNetworkEndpoint(configuration.Name, adapter);
                endpointCreated = true;
                AddNetworkAdapter(RunningMachine(machine), adapter);
            }
            result.push_back(adapter);
        } catch (...) {
            // The adapter is dropped from the configuration, so nothing would ever remove an
            // endpoint made for it.
            if (endpointCreated) DeleteNetworkEndpoint(adapter);
        }
    }

    configuration.NetworkAdapters = std::move(result);
}

// By position: entries present in both lists may change their path, entries beyond the running
// list are attached. A list that became shorter changes nothing, since attachments are not
// removed from a running machine.
void ReloadScsiDevices(const winrt::com_ptr<ComputeSystem>& machine, VmConfig& configuration,
                       const std::vector<ScsiDeviceSettings>& file) {
    auto& running = configuration.ScsiDevices;
    const std::size_t runningCount = running.size();
    if (file.size() < runningCount) return;

    for (std::size_t position = 0; position < file.size(); ++position) {
        const auto& entry = file[position];
        const auto index = static_cast<std::int32_t>(position);
        if (position < runningCount) {
            Tolerated([&] {
                if (entry.Type != running[position].Type || EqualsIgnoringAsciiCase(entry.Path, running[position].Path))
                    return;
                // The new disk must be open to the machine like any other it uses.
                GrantStorageAccess(configuration.Name, entry);
                UpdateScsiDevice(RunningMachine(machine), index, entry);
                running[position].Path = entry.Path;
            });
        } else {
            Tolerated([&] {
                if (!GrantStorageAccess(configuration.Name, entry)) return;
                AddScsiDevice(RunningMachine(machine), index, entry);
                running.push_back(entry);
            });
        }
    }
}

}  // namespace

void MainWindow::ReloadVirtualMachineSettingsCommand() {
    auto page = AskWithConfirmationPage<Kivotos::ReloadConfirmationPage>(m_hWnd);
    if (!page) return;
    if (page->Status() != Kivotos::ReloadConfirmationStatus::Reload) return;
    // Whatever the reload could not apply, the machine runs on as it was.
    Tolerated([this] { ReloadConfiguration(); });
}

void MainWindow::ReloadConfiguration() {
    VmConfigFile loaded = LoadVmConfigFile(ConfigurationFilePath);
    const std::string& fileText = loaded.Text;
    VmConfig& file = loaded.Config;

    Tolerated([&] {
        if (file.MemorySize == Configuration.MemorySize) return;
        UpdateMemorySize(RunningMachine(VirtualMachine), file.MemorySize);
        Configuration.MemorySize = file.MemorySize;
    });
    Tolerated([&] { ReloadComPort(VirtualMachine, 0, Configuration.ComPorts.ComPort1, file.ComPorts.ComPort1); });
    Tolerated([&] { ReloadComPort(VirtualMachine, 1, Configuration.ComPorts.ComPort2, file.ComPorts.ComPort2); });
    Tolerated([&] {
        // Sent even when nothing changed, so that the machine holds exactly the file's assignment.
        UpdateGpu(RunningMachine(VirtualMachine), file.Gpu);
        Configuration.Gpu.AssignmentMode = file.Gpu.AssignmentMode;
        Configuration.Gpu.EnableHostDriverStore = file.Gpu.EnableHostDriverStore;
        Configuration.Gpu.SelectedDevices = file.Gpu.SelectedDevices;
    });
    ReloadNetworkAdapters(VirtualMachine, Configuration, file.NetworkAdapters);
    ReloadScsiDevices(VirtualMachine, Configuration, file.ScsiDevices);
    Tolerated([&] {
        // The client may put back values it rejects, so the record holds what is in effect.
        ApplyKeyboardSettings(CurrentDisplayClient(DisplayClient), file.Keyboard);
        Configuration.Keyboard = file.Keyboard;
    });
    Tolerated([&] {
        auto& session = file.EnhancedSession;
        ApplyEnhancedSessionSettings(CurrentDisplayClient(DisplayClient), session);
        auto& running = Configuration.EnhancedSession;
        running.RedirectAudio = session.RedirectAudio;
        running.RedirectAudioCapture = session.RedirectAudioCapture;
        running.RedirectDrives = session.RedirectDrives;
        running.RedirectPrinters = session.RedirectPrinters;
        running.RedirectPorts = session.RedirectPorts;
        running.RedirectSmartCards = session.RedirectSmartCards;
        running.RedirectClipboard = session.RedirectClipboard;
        running.RedirectDevices = session.RedirectDevices;
        running.RedirectPOSDevices = session.RedirectPOSDevices;
        running.RedirectDynamicDrives = session.RedirectDynamicDrives;
        running.RedirectDynamicDevices = session.RedirectDynamicDevices;
        running.Drives = session.Drives;
        running.Devices = session.Devices;
    });

    // The running configuration is written, not the file's: edits that were not applied are
    // replaced by the running values, and the file's text is kept when that loses them.
    WriteBackConfig(ConfigurationFilePath, fileText, FindWriteBackChanges(fileText, Configuration),
                           Configuration);

    // The settings the client was created with take full effect only in a new one, which the
    // disconnection notice creates from the configuration.
    RecreateDisplayPending = true;
    CurrentDisplayClient(DisplayClient).Disconnect();
}
