/*
 * Runs one compute system as a QEMU process, from building its work folder to removing it. The
 * constructor does the whole launch: it clears what an earlier run left, prepares guest state, TPM
 * and disks, starts QEMU, loads a saved state if asked, and opens the relays and the watcher
 * thread. The later calls take the shared mutex and drive QEMU over its monitor, with hot-plug
 * changes written to the layout that a save records. Shutdown undoes the launch, also one that
 * failed halfway.
 */
#include "host/compute/qemu/QemuMachine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <tuple>

#include <winerror.h>

#include "host/compute/ComputeFiles.h"
#include "host/compute/ComputeHostEvents.h"
#include "host/compute/ComputeText.h"
#include "host/compute/qemu/GuestStateStore.h"
#include "host/compute/qemu/OrphanWorkFolders.h"
#include "host/compute/qemu/PipeSockets.h"
#include "host/compute/qemu/QemuCommandLine.h"
#include "host/compute/qemu/QemuHost.h"
#include "host/compute/qemu/QemuHotplug.h"
#include "host/compute/qemu/QemuMachineShared.h"
#include "host/compute/qemu/QemuMigration.h"
#include "host/compute/qemu/QemuProcess.h"
#include "host/compute/qemu/QemuRunGuestState.h"
#include "host/compute/qemu/RuntimeStateRecord.h"
#include "kernel/ServiceFailure.h"
#include "kernel/ThreadStart.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

namespace {

// Code and variable store are chosen as a pair: Secure Boot takes the two .ms files, other
// machines the two plain ones.
constexpr char Firmware[] = "/usr/share/OVMF/OVMF_CODE_4M.fd";
constexpr char FirmwareVars[] = "/usr/share/OVMF/OVMF_VARS_4M.fd";
constexpr char SecureFirmware[] = "/usr/share/OVMF/OVMF_CODE_4M.ms.fd";
constexpr char SecureFirmwareVars[] = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";

// A SID that maps to no user here is skipped, and a value that is not an array admits nobody by
// name.
std::vector<uid_t> AdmittedUsers(const nlohmann::json& sids) {
    std::vector<uid_t> users;
    if (sids.is_array())
        for (const auto& sid : sids)
            if (auto user = UserOfSid(sid.get<std::string>())) users.push_back(*user);
    return users;
}

}  // namespace

QemuMachine::QemuMachine(const EngineMachineRequest& request, std::shared_ptr<EngineMachineEvents> events)
    : shared_(std::make_shared<Shared>()), events_(std::move(events)) {
    shared_->id = request.Id;
    shared_->events = events_;
    shared_->accelerator = Accelerator();
    folder_ = MachineWorkFolders() / request.RuntimeId;
    // mkdir fails on an existing folder, so two runs with the same runtime id cannot share one.
    // Mode 0700 keeps the sockets and state inside from other users.
    if (::mkdir(folder_.c_str(), 0700) != 0)
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), "Cannot create the machine's folder '" +
                                                                           folder_.string() +
                                                                           "': " + std::strerror(errno) + ".");
    shared_->folder = folder_;
    // Held before Launch clears orphaned folders under the same parent, which this folder is in.
    folderLock_ = HoldWorkFolder(folder_);
    try {
        Launch(request);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so what Launch had
        // started is taken down here.
        Shutdown();
        throw;
    }
}

QemuMachine::~QemuMachine() {
    try {
        // An exception leaving a destructor would end the process, so a failed cleanup is traced
        // instead.
        Shutdown();
    } catch (const std::exception& error) {
        TraceComputeHost("compute system '" + shared_->id + "': cleaning up failed: " + error.what());
    }
}

// A short-lived helper that refers to this machine's shared state and layout: what it plugs in
// shows up in layout_. Once the machine runs, callers hold the mutex while they use it.
QemuHotplug QemuMachine::Hotplug() { return QemuHotplug(*shared_, layout_, bootMemoryMB_); }

void QemuMachine::Launch(const EngineMachineRequest& request) {
    auto model = ReadMachineModel(request.Configuration);
    auto qemuProgram = RequireProgram("qemu-system-x86_64", "qemu-system-x86");
    auto code = RequireFile(model.SecureBoot ? SecureFirmware : Firmware, "ovmf");
    shared_->firmwareTemplate = RequireFile(model.SecureBoot ? SecureFirmwareVars : FirmwareVars, "ovmf");
    bootMemoryMB_ = model.MemoryMB;
    if (request.Restore) {
        // The saved layout and boot memory replace the values from the document: memory added
        // while the machine ran sits in separate devices, and QEMU has to be built the same way
        // for the state to load.
        auto restored = CheckRestore(request, model);
        layout_ = restored.Layout;
        bootMemoryMB_ = restored.BootMemoryMB;
    } else {
        layout_.Devices = NewMachineDeviceSet();
    }
    if (model.GuestStateFile) shared_->guestStateFile = *model.GuestStateFile;
    if (model.RuntimeStateFile) {
        runtimeStateFile_ = *model.RuntimeStateFile;
        // Read before this run writes its own record to the same file. The guest state left by the
        // earlier run is kept first and its leftovers cleared after, since that state can still be
        // in the folder left behind.
        auto left = ReadRuntimeRecord(runtimeStateFile_);
        KeepLeftGuestState(*shared_, LeftGuestStateOf(left, MachineWorkFolders()));
        ClearLeftoversOf(left, MachineWorkFolders());
    }
    RecordWorkFolderOrigin(folder_, {shared_->guestStateFile, shared_->firmwareTemplate, runtimeStateFile_});
    ClearOrphanWorkFolders(MachineWorkFolders());
    // What a killed run left beside the machine's files while writing them goes once nothing holds it.
    for (const auto& file :
         {shared_->guestStateFile, runtimeStateFile_, request.Restore ? request.RestorePath : std::filesystem::path()})
        if (!file.empty()) RemoveAbandonedTemporariesOf(file);
    TraceWhatHasNoEffect(model);
    UnpackGuestState(*shared_);
    if (model.Tpm) StartTpm(*shared_);
    // The daemon's socket is still empty here; it is filled in below if exporting a disk started
    // the daemon.
    QemuHostFacts host{shared_->accelerator, code, folder_, {}, ReadDiskFormats(model), request.Restore.has_value()};
    for (const auto& disk : QemuDisks(model, [&](const std::string& path) { return host.DiskFormats.at(path); }))
        Hotplug().ExportDisk(disk);
    if (shared_->storage) host.NbdSocket = shared_->storage->NbdSocket();
    // Slots have to be settled before the command line is built from the layout. On a restore,
    // adapters keep their saved slots.
    layout_.PlaceAdapters(model.ConnectedAdapters());

    TraceComputeHost("compute system '" + request.Id + "': its devices: " + DeviceSetDescription(layout_.Devices));
    auto args = QemuCommandLine(model, layout_, bootMemoryMB_, host);
    if (ComputeHostTraceEnabled()) {
        std::string line;
        for (const auto& arg : args) line += " '" + arg + "'";
        TraceComputeHost("compute system '" + request.Id + "': " + qemuProgram + line);
    }
    // Everything the arguments refer to, such as the TPM, the exports and the firmware variables,
    // has been prepared by now.
    StartQemu(shared_, qemuProgram, args);
    // Taken before the guest runs a step or its saved state is loaded: QEMU's placeholder.
    shared_->screenRegistration = RegisterGuestScreen(request.RuntimeId, request.Id, {},
                                                      request.Restore ? GuestScreenStatus::Kind::Restoring
                                                                      : GuestScreenStatus::Kind::Starting,
                                                      false);
    shared_->placeholder = DumpScreen(*shared_, true).value_or("");
    if (request.Restore) RestoreMachine(*shared_, request);
    StartRelays(model);
    {
        // Gives an empty path for a display without a relay, so a machine with no named pipe for
        // it still registers.
        auto socketOf = [&](const char* device) {
            auto relay = shared_->relays.find(device);
            return relay == shared_->relays.end() ? std::string() : relay->second->PublicPath().string();
        };
        shared_->screenRegistration.SetSockets({socketOf("VideoMonitor"), socketOf("EnhancedModeVideo")});
    }
    // The process id and folder let the next launch find what this run leaves if it is killed;
    // Shutdown replaces the record with null.
    if (!runtimeStateFile_.empty()) {
        nlohmann::json sockets = nlohmann::json::object();
        for (const auto& [key, relay] : shared_->relays) sockets[key] = relay->PublicPath().string();
        WriteRuntimeRecord(runtimeStateFile_, {{"Engine", "qemu"},
                                               {"Pid", shared_->qemu->Pid()},
                                               {"Folder", folder_.string()},
                                               {"Accelerator", shared_->accelerator},
                                               {"Sockets", sockets}});
    }
    // Kept for ComPort changes later on, which open a pipe with the same users as the basic
    // console.
    accessSids_ = model.Display.Basic ? model.Display.Basic->AccessSids : nlohmann::json();
    gpu_ = model.Gpu;
    // Shutdown writes a byte to this pipe before it waits for the watcher, so the pipe has to
    // exist before the thread starts.
    if (::pipe2(shared_->stop, O_CLOEXEC) != 0) throw ServiceFailure(E_FAIL, "Cannot watch the machine.");
    // The thread holds its own reference to the shared state and not to this object, so the state
    // lives as long as the thread needs it.
    watcher_ = StartThread("qemu-watch", [shared = shared_] { WatchMachine(shared); });
}

// Settings that QEMU cannot carry out are accepted and traced, not refused, so a document that
// asks for them still starts.
void QemuMachine::TraceWhatHasNoEffect(const MachineModel& model) {
    const auto& id = shared_->id;
    for (const auto& disk : model.Disks)
        if (disk.Kind == MachineDiskKind::PassThru)
            TraceComputeHost("compute system '" + id + "': the pass-through attachment " + std::to_string(disk.Number) +
                             " is accepted; QEMU hands no host device to the guest");
    for (const auto& share : model.DriverStoreShares)
        TraceComputeHost("compute system '" + id + "': the " + share +
                         " share of the host driver store is accepted; it has no effect on QEMU");
    if (model.FirmwareConsole != "Default" && model.FirmwareConsole != "ComPort1")
        TraceComputeHost("compute system '" + id + "': the firmware's console is asked on " + model.FirmwareConsole +
                         "; OVMF keeps it on COM1");
    if (model.NestedVirtualization && shared_->accelerator != "kvm")
        TraceComputeHost("compute system '" + id + "': nested virtualization needs KVM; TCG has none");
}

void QemuMachine::StartRelays(const MachineModel& model) {
    const auto& display = model.Display;
    // Without a basic display the list is null, and OpenPipe then admits no named users to the COM
    // ports.
    nlohmann::json basicSids = display.Basic ? display.Basic->AccessSids : nlohmann::json();
    for (const auto& [device, connection, socket] : {std::tuple{"VideoMonitor", &display.Basic, "vnc.sock"},
                                                     std::tuple{"EnhancedModeVideo", &display.Enhanced, "spice.sock"}})
        if (*connection && (*connection)->NamedPipe)
            OpenPipe(device, *(*connection)->NamedPipe, folder_ / socket, (*connection)->AccessSids);
    for (const auto& [port, pipe] : model.ComPorts) {
        std::string key = "com" + std::to_string(port);
        OpenPipe(key, pipe, folder_ / (key + ".sock"), basicSids);
    }
}

// A COM port admits whom the basic console admits: the document names no users for it.
void QemuMachine::OpenPipe(const std::string& key, const std::string& pipe, const std::filesystem::path& target,
                           const nlohmann::json& sids) {
    // The old relay is destroyed first. Assigning over it would build the new one while the old
    // one could still hold the same public path.
    shared_->relays.erase(key);
    // A COM port serves one client at a time, as its pipe has one instance.
    shared_->relays[key] = std::make_unique<SocketRelay>(PipeSocketPath(pipe), target, AdmittedUsers(sids),
                                                         key.rfind("com", 0) == 0 ? 1 : 0);
}

// The flags change after QEMU has accepted the command; if it throws, they still describe the
// machine as it was.
void QemuMachine::Start() {
    std::lock_guard lock(shared_->mutex);
    shared_->Monitor().Cont();
    shared_->started = std::chrono::steady_clock::now();
    shared_->paused = false;
    // Once the guest runs again, an earlier save no longer matches its state.
    shared_->savedSinceRun = false;
}

void QemuMachine::Pause() {
    std::lock_guard lock(shared_->mutex);
    shared_->Monitor().Stop();
    shared_->paused = true;
}

// Unlike Start, this leaves the start time alone, so it still tells when the machine first ran.
void QemuMachine::Resume() {
    std::lock_guard lock(shared_->mutex);
    shared_->Monitor().Cont();
    shared_->paused = false;
    shared_->savedSinceRun = false;
}

void QemuMachine::Save(const std::filesystem::path& path, const SavedMachine& record) {
    std::lock_guard lock(shared_->mutex);
    // Adapters the guest has let go of leave the layout first, so that the saved layout names just
    // the devices QEMU still has.
    Hotplug().ForgetReleasedNics();
    SaveMachine(*shared_, path, record, layout_, bootMemoryMB_);
}

void QemuMachine::Terminate() { StopMachine(*shared_); }

// The change says which resource to look at, and the two documents say what differs; a resource
// that is equal in both is left alone. The lock is held throughout, as QemuHotplug requires.
void QemuMachine::Modify(const MachineChange& change, const nlohmann::json& previous, const nlohmann::json& next) {
    std::lock_guard lock(shared_->mutex);
    auto before = ReadMachineModel(previous), after = ReadMachineModel(next);
    switch (change.What) {
    case MachineChange::Resource::Memory:
        if (after.MemoryMB != before.MemoryMB) Hotplug().ChangeMemory(after.MemoryMB);
        break;
    case MachineChange::Resource::Gpu:
        if (after.Gpu == before.Gpu) break;
        gpu_ = after.Gpu;
        TraceComputeHost("compute system '" + shared_->id + "': GPU assignment " +
                         gpu_.value("AssignmentMode", "Disabled") + " accepted; it has no effect on QEMU");
        break;
    case MachineChange::Resource::ComPort: ChangeComPort(std::stoi(change.Key), before, after); break;
    case MachineChange::Resource::NetworkAdapter: ChangeAdapter(change.Key, before, after); break;
    case MachineChange::Resource::ScsiAttachment: ChangeAttachment(std::stoi(change.Key), before, after); break;
    }
}

void QemuMachine::ChangeComPort(int port, const MachineModel& before, const MachineModel& after) {
    auto old = before.ComPorts.find(port), now = after.ComPorts.find(port);
    bool had = old != before.ComPorts.end(), has = now != after.ComPorts.end();
    // Nothing to do when the port is absent from both documents or keeps its pipe. Otherwise the
    // old relay goes, and a new one opens if the port still exists.
    if (had == has && (!had || old->second == now->second)) return;
    std::string key = "com" + std::to_string(port);
    shared_->relays.erase(key);
    if (has) OpenPipe(key, now->second, folder_ / (key + ".sock"), accessSids_);
}

// An adapter whose address changed, or that was connected or disconnected, leaves and comes
// back as a new device: the guest sees a new card, as it would on real hardware.
void QemuMachine::ChangeAdapter(const std::string& endpoint, const MachineModel& before, const MachineModel& after) {
    // No value stands for an adapter that is missing or disconnected. The MAC is folded, so a
    // change of letter case alone does not replug the card.
    auto macOf = [&](const MachineModel& model) -> std::optional<std::string> {
        auto adapters = model.ConnectedAdapters();
        auto found = adapters.find(endpoint);
        if (found == adapters.end()) return std::nullopt;
        return FoldCase(found->second);
    };
    auto old = macOf(before), now = macOf(after);
    if (old == now) return;
    auto hotplug = Hotplug();
    // The old card's slot stays taken until the guest releases it. A card with a new address
    // therefore usually lands elsewhere: from slot 0 to slot 1, say, if that is free.
    if (old) hotplug.DetachNic(endpoint, *old);
    if (now) hotplug.AttachNic(endpoint, *now);
}

void QemuMachine::ChangeAttachment(int number, const MachineModel& before, const MachineModel& after) {
    // The first attachment of that number is QEMU's SCSI target, as the machine was built.
    auto diskOf = [&](const MachineModel& model) -> std::optional<QemuDisk> {
        for (const auto& disk : QemuDisks(model, DiskImageFormat))
            if (disk.Number == number) return disk;
        return std::nullopt;
    };
    auto old = diskOf(before), now = diskOf(after);
    // The path alone decides: the same file, or a drive empty before and after, means no change.
    if (old && now && old->Path == now->Path) return;
    auto hotplug = Hotplug();
    // From CD to CD the drive stays and just the disc is swapped. Other changes, such as a disk
    // replaced by an ISO, unplug the device and plug in a new one.
    if (old && now && old->Optical && now->Optical) {
        hotplug.ChangeMedia(number, now->Path);
        return;
    }
    // An image that is not raw came through the storage daemon, so its export has to be withdrawn
    // as well.
    if (old) hotplug.DetachDisk(number, old->Format != "raw");
    if (now) hotplug.AttachDisk(*now);
}

nlohmann::json QemuMachine::Properties() {
    std::lock_guard lock(shared_->mutex);
    nlohmann::json sockets = nlohmann::json::object();
    for (const auto& [key, relay] : shared_->relays) sockets[key] = relay->PublicPath().string();
    // The devices QEMU has now, as they came and went.
    nlohmann::json devices = nlohmann::json::array();
    // QEMU is asked just while its monitor can answer; otherwise the device list stays empty and
    // the other properties are still returned.
    if (!shared_->ended && !shared_->terminating && shared_->qmp) {
        try {
            for (const auto& item : shared_->Monitor().ListPeripherals())
                if (item.value("type", "").rfind("child<", 0) == 0) devices.push_back(item.value("name", ""));
        } catch (const ServiceFailure&) {
            // Ending: the properties tell what is still known.
        }
    }
    return {{"Engine",
             {{"Name", "qemu"},
              {"Pid", shared_->qemu ? shared_->qemu->Pid() : 0},
              {"Devices", devices},
              {"DeviceSet", static_cast<int>(layout_.Devices)},
              {"SettingDevices", SettingDevices(layout_.Devices)},
              {"Accelerator", shared_->accelerator},
              {"Sockets", sockets},
              {"GuestScreen", {{"Width", shared_->screen.Width}, {"Height", shared_->screen.Height}}},
              {"Gpu", {{"Settings", gpu_}, {"Effect", "none: QEMU has no GPU assignment"}}}}}};
}

// True means that the power button was pressed, not that the guest obeys; false means that the
// machine had already ended.
bool QemuMachine::RequestGuestShutdown() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->ended) return false;
    shared_->Monitor().SystemPowerdown();
    return true;
}

// QEMU cannot set a guest's resolution itself: the SPICE client asks the guest's agent for its
// window's size, and the guest's own answer comes back through the screen's polling. A machine
// with an enhanced display takes the request; one without has nothing that could carry it.
bool QemuMachine::SetGuestScreenSize(GuestScreenSize) {
    // The size itself is not used. The answer tells whether a relay for the enhanced display
    // exists on a machine that is still running.
    std::lock_guard lock(shared_->mutex);
    return !shared_->ended && !shared_->terminating && shared_->relays.count("EnhancedModeVideo") != 0;
}

// Called by the destructor and after a failed launch, so each step allows for parts that were not
// created: no stop pipe, no watcher, no runtime file.
void QemuMachine::Shutdown() {
    if (shared_->stop[1] >= 0) (void)!::write(shared_->stop[1], "x", 1);
    if (watcher_.joinable()) {
        // A thread cannot join itself, so if the machine is destroyed on the watcher's own thread,
        // that thread is let go to finish alone.
        if (watcher_.get_id() == std::this_thread::get_id())
            watcher_.detach();
        else
            watcher_.join();
    }
    {
        // Taken after the join: holding the mutex while waiting would block a watcher that needs
        // it to finish.
        std::lock_guard lock(shared_->mutex);
        shared_->terminating = true;
        shared_->qmp.reset();
    }
    shared_->Release();
    if (shared_->guestStateUnkept) {
        TraceComputeHost("compute system '" + shared_->id + "': its folder '" + folder_.string() +
                         "' stays for the next start, which keeps its guest state");
        // Returning here keeps the runtime record too, and through it the next launch finds this
        // folder.
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    if (runtimeStateFile_.empty()) return;
    try {
        // A null record tells the next launch that no run was left behind.
        WriteRuntimeRecord(runtimeStateFile_, nullptr);
    } catch (const std::exception& error) {
        TraceComputeHost("compute system '" + shared_->id +
                         "': its runtime state keeps the ended run: " + error.what());
    }
}

}  // namespace platform::host
