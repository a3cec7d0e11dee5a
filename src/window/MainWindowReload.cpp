#include "window/MainWindow.h"

#include <cstdint>
#include <utility>

#include <computecore.h>
#include <shlwapi.h>

#include "config/ConfigChanges.h"
#include "config/ConfigFile.h"
#include "hcs/ModificationRequests.h"
#include "hcs/NetworkEndpoint.h"
#include "pages/ConfirmationPage.h"
#include "pages/MessagePage.h"
#include "pages/ReloadConfirmationPage.h"
#include "support/ConfigFolder.h"
#include "support/DetachedThread.h"
#include "support/Errors.h"
#include "support/Files.h"
#include "support/Text.h"
#include "support/Trace.h"
#include "window/ConfigWriteBack.h"
#include "window/OutsideFilesQuestion.h"
#include "window/ReloadPlan.h"
#include "window/ReloadReport.h"
#include "xamlhost/PagePresentation.h"

namespace {

// A step the running machine may refuse: the refusal ends that step only, the configuration
// keeps what the step had not yet changed, and the report says what went wrong.
template <class Step>
void Guarded(ReloadReport& report, const std::wstring& what, Step step) {
    try {
        step();
    } catch (...) {
        report.AddFailure(what);
    }
}

std::wstring Numbered(const wchar_t* key, std::size_t number) {
    return FormatWide(ReloadText(key).c_str(), std::to_wstring(number).c_str());
}

std::wstring StorageName(std::size_t position, const ScsiDeviceSettings& entry) {
    return FormatWide(ReloadText(L"ReloadReport/StorageText").c_str(), std::to_wstring(position + 1).c_str(),
                      Utf8ToWide(entry.Path).c_str());
}

std::wstring AdapterName(const NetworkAdapterSettings& adapter) {
    return FormatWide(ReloadText(L"ReloadReport/NetworkAdapterText").c_str(),
                      Utf8ToWide(adapter.EndpointId.empty() ? adapter.MacAddress : adapter.EndpointId).c_str());
}

ComputeSystem& RunningMachine(const winrt::com_ptr<ComputeSystem>& machine) {
    // A restart that failed half-way leaves the window without a compute system.
    if (!machine)
        throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), L"No virtual machine is running.");
    return *machine;
}

RdpClient& CurrentDisplayClient(const winrt::com_ptr<RdpClient>& client) {
    // A display that could not be replaced after a disconnection leaves none.
    if (!client)
        throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), L"No display client is connected.");
    return *client;
}

bool FileExists(const std::wstring& path) { return !path.empty() && PathFileExistsW(path.c_str()); }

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
                   const std::string& file, ReloadReport& report) {
    const std::wstring what = Numbered(L"ReloadReport/ComPortText", static_cast<std::size_t>(index) + 1);
    Guarded(report, what, [&] {
        if (EqualsIgnoringAsciiCase(running, file)) return;
        if (running.empty())
            AddComPort(RunningMachine(machine), index, file);
        else if (file.empty())
            RemoveComPort(RunningMachine(machine), index, file);
        else
            UpdateComPort(RunningMachine(machine), index, file);
        running = file;
        report.AddApplied(what, file.empty() ? ReloadText(L"ReloadReport/RemovedText") : Utf8ToWide(file));
    });
}

void ReloadNetworkAdapters(const winrt::com_ptr<ComputeSystem>& machine, VmConfig& configuration,
                           const std::vector<NetworkAdapterSettings>& file, ReloadReport& report) {
    auto changes = CompareNetworkAdapters(configuration.NetworkAdapters, file);
    std::vector<NetworkAdapterSettings> result = changes.Unchanged;

    for (const auto& adapter : changes.Remove) {
        try {
            RemoveNetworkAdapter(RunningMachine(machine), adapter);
            DeleteNetworkEndpoint(adapter);
            report.AddApplied(AdapterName(adapter), ReloadText(L"ReloadReport/RemovedText"));
        } catch (...) {
            // Still attached, so it stays configured.
            report.AddFailure(AdapterName(adapter));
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
            report.AddApplied(AdapterName(adapter), ReloadText(adapter.Connected ? L"ReloadReport/AddedText"
                                                                                 : L"ReloadReport/DisconnectedText"));
        } catch (...) {
            report.AddFailure(AdapterName(adapter));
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
                       const std::vector<ScsiDeviceSettings>& file, ReloadReport& report) {
    auto& running = configuration.ScsiDevices;
    const std::size_t runningCount = running.size();
    if (file.size() < runningCount) return;

    for (std::size_t position = 0; position < file.size(); ++position) {
        const auto& entry = file[position];
        const auto index = static_cast<std::int32_t>(position);
        const std::wstring what = StorageName(position, entry);
        if (position < runningCount) {
            Guarded(report, what, [&] {
                if (entry.Type != running[position].Type || EqualsIgnoringAsciiCase(entry.Path, running[position].Path))
                    return;
                // The new disk must be open to the machine like any other it uses.
                GrantStorageAccess(configuration.Name, entry);
                UpdateScsiDevice(RunningMachine(machine), index, entry);
                running[position].Path = entry.Path;
                report.AddApplied(what, ReloadText(L"ReloadReport/ChangedText"));
            });
        } else {
            Guarded(report, what, [&] {
                if (!GrantStorageAccess(configuration.Name, entry)) {
                    report.AddFailure(what, winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                                                                 ReloadText(L"ReloadReport/MissingFileText")));
                    return;
                }
                AddScsiDevice(RunningMachine(machine), index, entry);
                running.push_back(entry);
                report.AddApplied(what, ReloadText(L"ReloadReport/AttachedText"));
            });
        }
    }
}

}  // namespace

void MainWindow::ReloadVirtualMachineSettingsCommand() {
    auto page = AskWithConfirmationPage<Kivotos::ReloadConfirmationPage>(m_hWnd);
    if (!page) return;
    if (page->Status() != Kivotos::ReloadConfirmationStatus::Reload) return;
    // Whatever the reload could not apply, the machine runs on as it was; the report says what
    // happened, the failures included.
    try {
        ReloadConfiguration();
    } catch (...) {
        LastReloadReport.AddFailure(LastReloadStep);
    }
    ShowReloadReport();
}

void MainWindow::ShowReloadReport() {
    // On a thread of its own, modal over the window: the window's thread goes on with the
    // display's reconnection while the page is open.
    const std::wstring text = DescribeReloadReport(LastReloadReport);
    auto show = [owner = m_hWnd, title = ReloadReportTitle(), text] {
        try {
            ShowMessagePage(owner, winrt::hstring(title), winrt::hstring(text));
        } catch (...) {
            // Without the page the trace is all that can tell.
            TraceProgram("the reload's report cannot be shown: " + WideToUtf8(text));
        }
    };
    try {
        StartDetachedThread(show);
    } catch (...) {
        // The machine runs on either way; a missing report is no reason to end the session.
        TraceProgram("the reload's report cannot be shown: " + WideToUtf8(text));
    }
}

void MainWindow::ReloadConfiguration() {
    ReloadReport& report = LastReloadReport;
    report = {};
    LastReloadStep = ReloadText(L"ReloadReport/ReadText");
    VmConfigFile loaded = LoadVmConfigFile(ConfigurationFilePath);
    const std::string& fileText = loaded.Text;
    VmConfig& file = loaded.Config;
    // A disk the edit adds outside the folder is asked about as at a start; a refusal applies nothing.
    ConfirmOutsideFiles(m_hWnd, ConfigurationFilePath, fileText, file);

    Guarded(report, ReloadText(L"ReloadReport/MemoryText"), [&] {
        if (file.MemorySize == Configuration.MemorySize) return;
        UpdateMemorySize(RunningMachine(VirtualMachine), file.MemorySize);
        Configuration.MemorySize = file.MemorySize;
        report.AddApplied(ReloadText(L"ReloadReport/MemoryText"),
                          FormatWide(ReloadText(L"ReloadReport/MegabytesText").c_str(),
                                     std::to_wstring(file.MemorySize).c_str()));
    });
    ReloadComPort(VirtualMachine, 0, Configuration.ComPorts.ComPort1, file.ComPorts.ComPort1, report);
    ReloadComPort(VirtualMachine, 1, Configuration.ComPorts.ComPort2, file.ComPorts.ComPort2, report);
    Guarded(report, ReloadText(L"ReloadReport/GpuText"), [&] {
        const bool changed = !(file.Gpu == Configuration.Gpu);
        // Sent even when nothing changed, so that the machine holds exactly the file's assignment.
        UpdateGpu(RunningMachine(VirtualMachine), file.Gpu);
        Configuration.Gpu.AssignmentMode = file.Gpu.AssignmentMode;
        Configuration.Gpu.EnableHostDriverStore = file.Gpu.EnableHostDriverStore;
        Configuration.Gpu.SelectedDevices = file.Gpu.SelectedDevices;
        if (changed) report.AddApplied(ReloadText(L"ReloadReport/GpuText"), ReloadText(L"ReloadReport/ChangedText"));
    });
    ReloadNetworkAdapters(VirtualMachine, Configuration, file.NetworkAdapters, report);
    ReloadScsiDevices(VirtualMachine, Configuration, file.ScsiDevices, report);
    Guarded(report, ReloadText(L"ReloadReport/KeyboardText"), [&] {
        // The client may put back values it rejects, so the record holds what is in effect.
        ApplyKeyboardSettings(CurrentDisplayClient(DisplayClient), file.Keyboard);
        if (file.Keyboard == Configuration.Keyboard) return;
        Configuration.Keyboard = file.Keyboard;
        report.AddApplied(ReloadText(L"ReloadReport/KeyboardText"), ReloadText(L"ReloadReport/ChangedText"));
    });
    Guarded(report, ReloadText(L"ReloadReport/EnhancedSessionText"), [&] {
        ApplyEnhancedSessionSettings(CurrentDisplayClient(DisplayClient), file.EnhancedSession);
        if (file.EnhancedSession == Configuration.EnhancedSession) return;
        Configuration.EnhancedSession = file.EnhancedSession;
        report.AddApplied(ReloadText(L"ReloadReport/EnhancedSessionText"), ReloadText(L"ReloadReport/ChangedText"));
    });

    // The running configuration is written, not the file's: edits that were not applied are
    // replaced by the running values, and the file's text is kept when that loses them.
    LastReloadStep = ReloadText(L"ReloadReport/WriteBackText");
    const auto losses = FindWriteBackChanges(fileText, Configuration);
    report.AddNextStart(losses);
    report.KeptCopy = WriteBackConfig(ConfigurationFilePath, fileText, losses, Configuration);

    // The settings the client was created with take full effect only in a new one, which the
    // disconnection notice creates from the configuration.
    LastReloadStep = ReloadText(L"ReloadReport/DisplayText");
    RecreateDisplayPending = true;
    CurrentDisplayClient(DisplayClient).Disconnect();
}
