#include "host/compute/qemu/QemuMachine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <winerror.h>

#include <winerror.h>
#include "host/compute/ComputeFiles.h"
#include "host/compute/ComputeHostEvents.h"
#include "host/compute/ComputeText.h"
#include "host/compute/qemu/GuestStateStore.h"
#include "host/compute/qemu/HelperProcess.h"
#include "host/compute/qemu/OrphanWorkFolders.h"
#include "host/compute/qemu/PipeSockets.h"
#include "host/compute/qemu/QemuFaults.h"
#include "host/compute/qemu/QemuHost.h"
#include "host/compute/qemu/QmpClient.h"
#include "host/compute/qemu/RuntimeStateRecord.h"
#include "host/compute/qemu/SocketRelay.h"
#include "host/compute/qemu/StorageDaemon.h"
#include "host/console/GuestScreenRegistry.h"
#include "kernel/ServiceFailure.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

namespace {

constexpr char Firmware[] = "/usr/share/OVMF/OVMF_CODE_4M.fd";
constexpr char FirmwareVars[] = "/usr/share/OVMF/OVMF_VARS_4M.fd";
constexpr char SecureFirmware[] = "/usr/share/OVMF/OVMF_CODE_4M.ms.fd";
constexpr char SecureFirmwareVars[] = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";
constexpr std::uint64_t HotplugMemoryMB = 16384;
constexpr int MemorySlots = 8;

const nlohmann::json& Member(const nlohmann::json& parent, std::initializer_list<const char*> path) {
    static const nlohmann::json none;
    const nlohmann::json* at = &parent;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key)) return none;
        at = &(*at)[key];
    }
    return *at;
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    // In the machine's own folder, which goes with the run: no need to reach the disk.
    ReplaceFile(path, content, "Cannot write", false);
}

std::vector<uid_t> AdmittedUsers(const nlohmann::json& sids) {
    std::vector<uid_t> users;
    if (sids.is_array())
        for (const auto& sid : sids)
            if (auto user = UserOfSid(sid.get<std::string>())) users.push_back(*user);
    return users;
}

// How far a migration has come: bytes done of all there are (0 of 0 while not known).
struct MigrationFigures {
    std::uint64_t done = 0, total = 0;
};
// Reads the figures from the migration's status (or from elsewhere).
using MigrationMeter = std::function<MigrationFigures(const nlohmann::json& status)>;
using MigrationProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// An outgoing migration's figures: its memory's bytes sent of all there are.
MigrationFigures OutgoingFigures(const nlohmann::json& status) {
    if (!status.contains("ram")) return {};
    const auto& ram = status["ram"];
    return {ram.value("transferred", std::uint64_t(0)), ram.value("total", std::uint64_t(0))};
}

// Waits until a migration in either direction has finished; throws its error. `progress` hears
// the meter's first figure, then steps of about a percent, which is what a person sees.
void AwaitMigration(QmpClient& qmp, const std::string& what, const MigrationMeter& meter = {},
                    const MigrationProgress& progress = {}) {
    std::optional<std::uint64_t> told;
    for (;;) {
        auto status = qmp.Execute("query-migrate");
        std::string state = status.value("status", "");
        if (state == "completed") return;
        if (meter && progress) {
            auto [done, total] = meter(status);
            if (total && (!told || (done - std::min(done, *told)) * 100 >= total)) {
                progress(std::min(done, total), total);
                told = done;
            }
        }
        if (state == "failed" || state == "cancelled")
            throw ServiceFailure(E_FAIL, what + " failed: " + status.value("error-desc", state));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

struct QemuMachine::Shared {
    std::mutex mutex;  // guards the flags below and the use of the monitor
    std::string id;
    std::filesystem::path folder;
    std::filesystem::path guestStateFile;
    std::string firmwareTemplate;
    std::shared_ptr<EngineMachineEvents> events;
    std::unique_ptr<HelperProcess> qemu;
    std::unique_ptr<QmpClient> qmp;
    std::unique_ptr<HelperProcess> tpmProcess;
    std::unique_ptr<StorageDaemon> storage;
    std::map<std::string, std::unique_ptr<SocketRelay>> relays;  // "com0", "com1", "VideoMonitor", "EnhancedModeVideo"
    int stop[2] = {-1, -1};
    std::mutex releasedMutex;        // taken on the monitor's reader thread, never with `mutex` waited for
    std::set<std::string> released;  // devices the guest let go of
    bool terminating = false;
    bool ended = false;
    bool paused = true;
    // Saved and not run since: the guest state was kept with the save, before the save file
    // took its name, so that a saved state is always newer than the guest state it goes with.
    bool savedSinceRun = false;
    // Its guest state could not be written back: the folder and the record naming it stay for
    // the next start, which keeps them.
    std::atomic<bool> guestStateUnkept = false;
    std::atomic<bool> guestPoweredOff = false;
    GuestScreenSize screen;
    std::string accelerator;
    // The machine's screen in the console's registry; the guest's own picture is told once seen.
    GuestScreenRegistration screenRegistration;
    std::string placeholder;  // QEMU's own picture before the guest has set up its display
    bool pictureShown = false;
    std::optional<std::chrono::steady_clock::time_point> started;

    // Ends what ran the machine and frees its pipes and disks for the next one.
    void Release() {
        screenRegistration.Reset();
        relays.clear();
        if (qemu && !qemu->WaitForExit(std::chrono::milliseconds(0))) qemu->Kill();
        if (qemu) qemu->WaitForExit(std::chrono::seconds(5));
        storage.reset();
        tpmProcess.reset();
    }

    ~Shared() {
        for (int descriptor : stop)
            if (descriptor >= 0) ::close(descriptor);
    }
};

static std::optional<std::string> DumpScreen(QemuMachine::Shared& shared, bool whole);

nlohmann::json QemuMachine::Layout::ToJson() const {
    nlohmann::json nics = nlohmann::json::object();
    for (const auto& [slot, endpoint] : Nics) nics[std::to_string(slot)] = endpoint;
    nlohmann::json leaving = nlohmann::json::object();
    for (const auto& [slot, mac] : Leaving) leaving[std::to_string(slot)] = mac;
    return {{"NetworkSlots", nics},
            {"LeavingSlots", leaving},
            {"MemoryDevicesMB", MemoryDevicesMB},
            {"DeviceSet", static_cast<int>(Devices)}};
}

QemuMachine::Layout QemuMachine::Layout::FromJson(const nlohmann::json& value) {
    Layout layout;
    try {
        for (const auto& [slot, endpoint] : value.at("NetworkSlots").items())
            layout.Nics[std::stoi(slot)] = endpoint.get<std::string>();
        for (const auto& [slot, mac] : value.at("LeavingSlots").items())
            layout.Leaving[std::stoi(slot)] = mac.get<std::string>();
        layout.MemoryDevicesMB = value.at("MemoryDevicesMB").get<std::vector<std::uint64_t>>();
        // Saved before the sets were counted: the earlier one.
        int set = value.value("DeviceSet", static_cast<int>(DeviceSet::Vga));
        if (set < static_cast<int>(DeviceSet::Vga) || set > static_cast<int>(CurrentDeviceSet))
            throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                                 "The saved state was made with a device set this engine does not know (" +
                                     std::to_string(set) + "); a newer version of the program saved it.");
        layout.Devices = static_cast<DeviceSet>(set);
    } catch (const ServiceFailure&) {
        throw;
    } catch (const std::exception& error) {
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                             std::string("The saved state does not describe a machine of this engine: ") +
                                 error.what());
    }
    return layout;
}

// What survives the run: the firmware's variables and the TPM's state, back into the guest state file.
static void KeepGuestStateOf(QemuMachine::Shared& shared, bool tpmEnded) {
    if (shared.guestStateFile.empty()) return;
    ThrowInjectedFault("guest-state:keep");
    // The emulator writes its state out as it ends, after QEMU.
    if (tpmEnded && shared.tpmProcess) shared.tpmProcess->WaitForExit(std::chrono::seconds(5));
    GuestStateSections sections;
    sections["uefi-vars"] = ReadWholeFile(shared.folder / "vars.fd", "Cannot read the firmware variables");
    sections["uefi-template"] = shared.firmwareTemplate;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(shared.folder / "tpm", ignored))
        // swtpm's own files only: "TMP2-*" is a write it never finished, ".lock" its lock.
        if (entry.is_regular_file() && entry.path().filename().string().rfind("tpm2-", 0) == 0)
            sections["tpm/" + entry.path().filename().string()] = ReadWholeFile(entry.path(),
                                                                                "Cannot read the TPM state");
    WriteGuestStateSections(shared.guestStateFile, sections);
}

// A run that ended without writing its guest state back (killed, or its disk full) left newer
// firmware variables and TPM state in its folder: they go into the guest state file before the
// folder is cleared.
static void KeepLeftGuestState(QemuMachine::Shared& shared, const GuestStateSections& left) {
    if (shared.guestStateFile.empty() || !left.count("uefi-vars")) return;
    auto sections = ReadGuestStateSections(shared.guestStateFile);
    auto kept = sections;
    kept["uefi-vars"] = left.at("uefi-vars");
    if (!kept.count("uefi-template")) kept["uefi-template"] = shared.firmwareTemplate;
    if (left.size() > 1) {
        std::erase_if(kept, [](const auto& section) { return section.first.rfind("tpm/", 0) == 0; });
        for (const auto& [name, data] : left)
            if (name.rfind("tpm/", 0) == 0) kept[name] = data;
    }
    if (kept == sections) return;
    WriteGuestStateSections(shared.guestStateFile, kept);
    TraceComputeHost("compute system '" + shared.id +
                     "': the firmware variables and TPM state an ended run left are kept in its guest state file");
}

QemuMachine::QemuMachine(const EngineMachineRequest& request, std::shared_ptr<EngineMachineEvents> events)
    : shared_(std::make_shared<Shared>()), events_(std::move(events)) {
    shared_->id = request.Id;
    shared_->events = events_;
    shared_->accelerator = Accelerator();
    folder_ = MachineWorkFolders() / request.RuntimeId;
    if (::mkdir(folder_.c_str(), 0700) != 0)
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), "Cannot create the machine's folder '" +
                                                                           folder_.string() +
                                                                           "': " + std::strerror(errno) + ".");
    shared_->folder = folder_;
    folderLock_ = HoldWorkFolder(folder_);
    try {
        Launch(request);
    } catch (...) {
        Shutdown();
        throw;
    }
}

QemuMachine::~QemuMachine() {
    try {
        Shutdown();
    } catch (const std::exception& error) {
        TraceComputeHost("compute system '" + shared_->id + "': cleaning up failed: " + error.what());
    }
}

void QemuMachine::Launch(const EngineMachineRequest& request) {
    const auto& machine = request.Configuration["VirtualMachine"];
    auto qemuProgram = RequireProgram("qemu-system-x86_64", "qemu-system-x86");
    secureBoot_ = Member(machine, {"Chipset", "Uefi"}).value("ApplySecureBootTemplate", "") == "Apply";
    tpm_ = Member(machine, {"SecuritySettings", "EnableTpm"}) == true;
    auto code = RequireFile(secureBoot_ ? SecureFirmware : Firmware, "ovmf");
    shared_->firmwareTemplate = RequireFile(secureBoot_ ? SecureFirmwareVars : FirmwareVars, "ovmf");
    bootMemoryMB_ = Member(machine, {"ComputeTopology", "Memory", "SizeInMB"}).get<std::uint64_t>();
    if (request.Restore)
        CheckRestore(request);
    else
        layout_.Devices = NewMachineDeviceSet();
    const auto& guestState = Member(machine, {"GuestState", "GuestStateFilePath"});
    if (guestState.is_string()) shared_->guestStateFile = guestState.get<std::string>();
    const auto& runtimeState = Member(machine, {"GuestState", "RuntimeStateFilePath"});
    if (runtimeState.is_string()) {
        runtimeStateFile_ = runtimeState.get<std::string>();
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
    TraceWhatHasNoEffect(machine);
    UnpackGuestState();
    if (tpm_) StartTpm();
    auto disks = ScsiDisks(machine);
    for (const auto& disk : disks) ExportDisk(disk);
    auto macs = PlaceAdapters(machine);

    TraceComputeHost("compute system '" + request.Id + "': its devices: " + DeviceSetDescription(layout_.Devices));
    auto args = MachineArguments(machine, code, disks, macs);
    if (request.Restore) args.insert(args.end(), {"-incoming", "defer"});
    if (ComputeHostTraceEnabled()) {
        std::string line;
        for (const auto& arg : args) line += " '" + arg + "'";
        TraceComputeHost("compute system '" + request.Id + "': " + qemuProgram + line);
    }
    shared_->qemu = std::make_unique<HelperProcess>("qemu", qemuProgram, args, (folder_ / "qemu.log").string());
    std::weak_ptr<Shared> weak = shared_;
    shared_->qmp = std::make_unique<QmpClient>((folder_ / "qmp.sock").string(), *shared_->qemu,
                                               std::chrono::seconds(30), "qmp",
                                               [weak](const std::string& event, const nlohmann::json& data) {
                                                   if (auto shared = weak.lock()) Heard(*shared, event, data);
                                               });
    // Taken before the guest runs a step or its saved state is loaded: QEMU's placeholder.
    shared_->screenRegistration = RegisterGuestScreen(request.RuntimeId, request.Id, {},
                                                      request.Restore ? GuestScreenStatus::Kind::Restoring
                                                                      : GuestScreenStatus::Kind::Starting,
                                                      false);
    shared_->placeholder = DumpScreen(*shared_, true).value_or("");
    if (request.Restore) Restore(request);
    StartRelays(machine);
    {
        auto socketOf = [&](const char* device) {
            auto relay = shared_->relays.find(device);
            return relay == shared_->relays.end() ? std::string() : relay->second->PublicPath().string();
        };
        shared_->screenRegistration.SetSockets({socketOf("VideoMonitor"), socketOf("EnhancedModeVideo")});
    }
    if (!runtimeStateFile_.empty()) {
        nlohmann::json sockets = nlohmann::json::object();
        for (const auto& [key, relay] : shared_->relays) sockets[key] = relay->PublicPath().string();
        WriteRuntimeRecord(runtimeStateFile_, {{"Engine", "qemu"},
                                               {"Pid", shared_->qemu->Pid()},
                                               {"Folder", folder_.string()},
                                               {"Accelerator", shared_->accelerator},
                                               {"Sockets", sockets}});
    }
    accessSids_ = Member(machine, {"Devices", "VideoMonitor", "ConnectionOptions", "AccessSids"});
    gpu_ = Member(machine, {"ComputeTopology", "Gpu"});
    if (::pipe2(shared_->stop, O_CLOEXEC) != 0) throw ServiceFailure(E_FAIL, "Cannot watch the machine.");
    watcher_ = std::thread(Watch, shared_);
}

// The saved machine must be this one as it ran: its engine, its processors, its memory as it had grown.
void QemuMachine::CheckRestore(const EngineMachineRequest& request) {
    const auto& machine = request.Configuration["VirtualMachine"];
    if (request.Restore->Engine != "qemu")
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                             "The saved state file '" + request.RestorePath.string() +
                                 "' holds no guest this engine can resume (it was saved by the " +
                                 (request.Restore->Engine.empty() ? std::string("simulated")
                                                                  : request.Restore->Engine) +
                                 " engine).");
    layout_ = Layout::FromJson(request.Restore->EngineState);
    const auto& saved = request.Restore->Configuration["VirtualMachine"]["ComputeTopology"];
    if (saved["Memory"]["SizeInMB"] != Member(machine, {"ComputeTopology", "Memory", "SizeInMB"}) ||
        saved["Processor"]["Count"] != Member(machine, {"ComputeTopology", "Processor", "Count"}))
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                             "The saved state file '" + request.RestorePath.string() +
                                 "' was saved from a machine with other processors or memory than this one.");
    bootMemoryMB_ = request.Restore->EngineState.value("BootMemoryMB", bootMemoryMB_);
}

void QemuMachine::TraceWhatHasNoEffect(const nlohmann::json& machine) {
    const auto& id = shared_->id;
    const auto& controllers = Member(machine, {"Devices", "Scsi"});
    if (controllers.is_object())
        for (const auto& controller : controllers)
            for (const auto& [key, attachment] : Member(controller, {"Attachments"}).items())
                if (attachment.value("Type", "") == "PassThru")
                    TraceComputeHost("compute system '" + id + "': the pass-through attachment " + key +
                                     " is accepted; QEMU hands no host device to the guest");
    for (const char* share : {"VirtualSmb", "Plan9"})
        if (Member(machine, {"Devices", share}).is_object())
            TraceComputeHost("compute system '" + id + "': the " + share +
                             " share of the host driver store is accepted; it has no effect on QEMU");
    std::string console = Member(machine, {"Chipset", "Uefi"}).value("Console", "Default");
    if (console != "Default" && console != "ComPort1")
        TraceComputeHost("compute system '" + id + "': the firmware's console is asked on " + console +
                         "; OVMF keeps it on COM1");
    if (Member(machine, {"ComputeTopology", "Processor", "ExposeVirtualizationExtensions"}) == true &&
        shared_->accelerator != "kvm")
        TraceComputeHost("compute system '" + id + "': nested virtualization needs KVM; TCG has none");
}

// Firmware variables and TPM state from the guest state file, else fresh ones.
void QemuMachine::UnpackGuestState() {
    GuestStateSections sections;
    if (!shared_->guestStateFile.empty()) sections = ReadGuestStateSections(shared_->guestStateFile);
    const auto& varsTemplate = shared_->firmwareTemplate;
    bool keepVars = sections.count("uefi-vars") && sections["uefi-template"] == varsTemplate;
    if (!keepVars && sections.count("uefi-vars"))
        TraceComputeHost("compute system '" + shared_->id +
                         "': the secure boot template changed; the firmware starts from fresh variables");
    WriteFile(folder_ / "vars.fd",
              keepVars ? sections["uefi-vars"] : ReadWholeFile(varsTemplate, "Cannot read the firmware"));
    std::filesystem::create_directory(folder_ / "tpm");
    ::chmod((folder_ / "tpm").c_str(), 0700);
    for (const auto& [name, data] : sections)
        if (name.rfind("tpm/", 0) == 0 && name.find('/', 4) == std::string::npos && name.size() > 4)
            WriteFile(folder_ / "tpm" / name.substr(4), data);
}

void QemuMachine::StartTpm() {
    auto swtpm = RequireProgram("swtpm", "swtpm");
    auto control = folder_ / "tpm.sock";
    shared_->tpmProcess =
        std::make_unique<HelperProcess>("swtpm", swtpm,
                                        std::vector<std::string>{"socket", "--tpm2", "--tpmstate",
                                                                 "dir=" + (folder_ / "tpm").string() + ",mode=0600",
                                                                 "--ctrl", "type=unixio,path=" + control.string(),
                                                                 "--terminate"},
                                        (folder_ / "swtpm.log").string());
    for (int attempt = 0; !std::filesystem::exists(control); ++attempt)
        if (shared_->tpmProcess->WaitForExit(std::chrono::milliseconds(2)) || attempt > 2500)
            throw ServiceFailure(HCS_E_TERMINATED_DURING_START,
                                 "swtpm did not start: " + shared_->tpmProcess->LogTail());
}

// Adapters keep their slot from a saved layout; new ones take the first free slot. The MAC of
// each connected adapter, by endpoint.
std::map<std::string, std::string> QemuMachine::PlaceAdapters(const nlohmann::json& machine) {
    const auto& adapters = Member(machine, {"Devices", "NetworkAdapters"});
    std::map<std::string, std::string> macs;
    if (adapters.is_object())
        for (const auto& [key, adapter] : adapters.items())
            if (adapter.value("ConnectionState", "Enabled") != "Disabled")
                macs[FoldCase(key)] = adapter.value("MacAddress", "");
    for (auto slot = layout_.Nics.begin(); slot != layout_.Nics.end();)
        slot = macs.count(slot->second) ? std::next(slot) : layout_.Nics.erase(slot);
    for (const auto& [endpoint, mac] : macs) {
        bool placed = std::any_of(layout_.Nics.begin(), layout_.Nics.end(),
                                  [&](const auto& entry) { return entry.second == endpoint; });
        for (int slot = 0; !placed && slot < NetworkSlots; ++slot)
            if (!layout_.Nics.count(slot) && !layout_.Leaving.count(slot)) {
                layout_.Nics[slot] = endpoint;
                placed = true;
            }
        if (!placed)
            throw ServiceFailure(E_INVALIDARG, "The machine has more network adapters than this host offers (" +
                                                   std::to_string(NetworkSlots) + ").");
    }
    return macs;
}

std::vector<std::string> QemuMachine::MachineArguments(const nlohmann::json& machine, const std::string& code,
                                                       const std::vector<QemuDisk>& disks,
                                                       const std::map<std::string, std::string>& macs) {
    auto socket = [&](const char* name) { return QemuOptionValue((folder_ / name).string()); };
    const std::string& accel = shared_->accelerator;
    bool nested = Member(machine, {"ComputeTopology", "Processor", "ExposeVirtualizationExtensions"}) == true;
    std::vector<std::string> args = {
        "-nodefaults",
        "-no-user-config",
        "-S",
        "-display",
        "none",
        "-machine",
        "q35,accel=" + accel + ",smm=" + (secureBoot_ ? "on" : "off") + ",pflash0=fw-code,pflash1=fw-vars",
        "-cpu",
        accel == "kvm" ? (nested ? "host" : "host,-vmx,-svm") : "max",
        "-blockdev",
        nlohmann::json{{"driver", "file"}, {"filename", code}, {"node-name", "fw-code"}, {"read-only", true}}.dump(),
        "-blockdev",
        nlohmann::json{{"driver", "file"}, {"filename", (folder_ / "vars.fd").string()}, {"node-name", "fw-vars"}}
            .dump(),
        "-chardev",
        "socket,id=qmp,path=" + socket("qmp.sock") + ",server=on,wait=off",
        "-mon",
        "chardev=qmp,mode=control",
        "-smp",
        std::to_string(Member(machine, {"ComputeTopology", "Processor", "Count"}).get<std::uint64_t>()),
        "-m",
        "size=" + std::to_string(bootMemoryMB_) + "M,slots=" + std::to_string(MemorySlots) +
            ",maxmem=" + std::to_string(bootMemoryMB_ + HotplugMemoryMB) + "M",
        "-global",
        "ICH9-LPC.disable_s3=1",
    };
    auto add = [&](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
    if (secureBoot_) add({"-global", "driver=cfi.pflash01,property=secure,value=on"});
    auto smbios = SmbiosArguments(Member(machine, {"Chipset"}));
    args.insert(args.end(), smbios.begin(), smbios.end());
    // Both COM ports always exist, so that a port added at run time or a restore finds them.
    add({"-chardev", "socket,id=com0,path=" + socket("com0.sock") + ",server=on,wait=off", "-serial", "chardev:com0",
         "-chardev", "socket,id=com1,path=" + socket("com1.sock") + ",server=on,wait=off", "-serial", "chardev:com1"});
    auto session = SessionDeviceArguments(layout_.Devices, Member(machine, {"Devices", "VideoMonitor"}),
                                          folder_ / "vnc.sock", folder_ / "spice.sock");
    args.insert(args.end(), session.begin(), session.end());
    add({"-device", R"({"driver":"virtio-scsi-pci","id":"scsi","bus":"pcie.0","addr":"0x2"})", "-device",
         R"({"driver":"virtio-balloon-pci","id":"balloon","bus":"pcie.0","addr":"0x3"})"});
    for (int slot = 0; slot < NetworkSlots; ++slot)
        add({"-device", nlohmann::json{{"driver", "pcie-root-port"},
                                       {"id", "port" + std::to_string(slot)},
                                       {"bus", "pcie.0"},
                                       {"chassis", slot + 1},
                                       {"addr", "0x" + std::to_string(8 + slot)}}
                            .dump()});
    if (tpm_)
        add({"-chardev", "socket,id=tpm,path=" + socket("tpm.sock"), "-tpmdev", "emulator,id=tpm0,chardev=tpm",
             "-device", R"({"driver":"tpm-crb","tpmdev":"tpm0"})"});
    auto nbd = shared_->storage ? shared_->storage->NbdSocket() : std::filesystem::path();
    for (const auto& disk : disks)
        if (!disk.Path.empty()) add({"-blockdev", DiskBlockdev(disk, nbd).dump()});
    for (const auto& disk : disks) add({"-device", DiskDevice(disk).dump()});
    auto nic = [&](int slot, const std::string& mac) {
        add({"-netdev", nlohmann::json{{"type", "user"}, {"id", "net" + std::to_string(slot)}}.dump(), "-device",
             NicDevice(slot, mac).dump()});
    };
    for (const auto& [slot, endpoint] : layout_.Nics) nic(slot, macs.at(endpoint));
    for (const auto& [slot, mac] : layout_.Leaving) nic(slot, mac);
    for (std::size_t i = 0; i < layout_.MemoryDevicesMB.size(); ++i) {
        std::string n = std::to_string(i);
        add({"-object",
             nlohmann::json{{"qom-type", "memory-backend-ram"},
                            {"id", "memory" + n},
                            {"size", layout_.MemoryDevicesMB[i] << 20}}
                 .dump(),
             "-device", nlohmann::json{{"driver", "pc-dimm"}, {"id", "dimm" + n}, {"memdev", "memory" + n}}.dump()});
    }
    return args;
}

// On the monitor's reader thread: what the engine keeps of QEMU's events.
void QemuMachine::Heard(Shared& shared, const std::string& event, const nlohmann::json& data) {
    if (event == "SHUTDOWN" && data.value("guest", false)) shared.guestPoweredOff = true;
    if (event == "DEVICE_DELETED" && data.contains("device")) {
        std::lock_guard lock(shared.releasedMutex);
        shared.released.insert(data["device"].get<std::string>());
    }
}

// The screen as QEMU shows it now, as a PPM image (its header only, unless `whole`); nothing
// while it cannot tell. With the monitor's lock held.
static std::optional<std::string> DumpScreen(QemuMachine::Shared& shared, bool whole) {
    auto file = shared.folder / "screen.ppm";
    try {
        shared.qmp->Execute("screendump", {{"filename", file.string()}});
    } catch (const ServiceFailure&) {
        return std::nullopt;  // a display without a mode yet; the next look tells
    }
    try {
        if (whole) return ReadWholeFile(file, "Cannot read the screen");
        UniqueFd image = OpenFileToRead(file, "Cannot read the screen");
        std::string header(64, '\0');  // "P6 <width> <height> 255" and more
        ssize_t count = ::read(image.get(), header.data(), header.size());
        header.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        return header;
    } catch (const ServiceFailure&) {
        return std::nullopt;  // the next look tells
    }
}

// A guest that has not set up its display within this time of its start has its screen shown as
// it is: the wait for its picture is told from QEMU's placeholder, and a guest that never draws
// one (or draws that very image) must not stay covered.
constexpr auto GuestPicturePatience = std::chrono::seconds(30);

// The guest picks its own resolution; the console follows it. The screen waits for the guest's
// own picture until it is no longer QEMU's placeholder.
static void LookAtTheScreen(QemuMachine::Shared& shared) {
    std::unique_lock lock(shared.mutex);
    if (shared.paused || shared.terminating) return;
    auto picture = DumpScreen(shared, !shared.pictureShown);
    if (!shared.pictureShown && shared.started &&
        ((picture && *picture != shared.placeholder) ||
         std::chrono::steady_clock::now() - *shared.started >= GuestPicturePatience)) {
        shared.pictureShown = true;
        if (!picture || *picture == shared.placeholder)
            TraceComputeHost("compute system '" + shared.id +
                             "': the guest has shown no picture of its own yet; its screen is shown as it is");
        shared.screenRegistration.GuestPictureShown();
    }
    std::istringstream image(picture.value_or(""));
    std::string magic;
    GuestScreenSize size{};
    if (!(image >> magic >> size.Width >> size.Height) || magic != "P6" || !size.Width || !size.Height ||
        size == shared.screen)
        return;
    shared.screen = size;
    lock.unlock();
    shared.events->GuestScreenChanged(size);
}

// Runs until the machine is shut down by its owner, or QEMU or a helper of its ends on its own,
// which it reports: a machine without its TPM or its disks cannot go on.
void QemuMachine::Watch(std::shared_ptr<Shared> shared) {
    HelperProcess* died = nullptr;
    for (;;) {
        std::vector<HelperProcess*> helpers{shared->qemu.get()};
        // Until the guest has set up its display, its screen says so: look more often.
        bool starting;
        {
            std::lock_guard lock(shared->mutex);
            starting = !shared->pictureShown;
            // A disk added while it runs may start the storage daemon: asked again each round.
            if (shared->tpmProcess) helpers.push_back(shared->tpmProcess.get());
            if (shared->storage) helpers.push_back(&shared->storage->Process());
        }
        std::vector<pollfd> entries{{shared->stop[0], POLLIN, 0}};
        for (auto* helper : helpers) entries.push_back({helper->ExitDescriptor(), POLLIN, 0});
        int ready = ::poll(entries.data(), entries.size(), starting ? 100 : 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (entries[0].revents) return;
        if (ready == 0) {
            LookAtTheScreen(*shared);
            continue;
        }
        // QEMU first: the TPM emulator ends after it when the guest powers off.
        for (std::size_t i = 1; i < entries.size() && !died; ++i)
            if (entries[i].revents) died = helpers[i - 1];
        if (died) break;
    }
    {
        std::lock_guard lock(shared->mutex);
        if (shared->terminating) return;
        shared->ended = true;
    }
    std::string cause;
    // A guest that powers off ends QEMU, and QEMU's going ends the TPM emulator, which may be
    // seen first: that is the guest's own end, not the helper's death.
    if (died != shared->qemu.get() && shared->qemu->WaitForExit(std::chrono::seconds(1)) && shared->guestPoweredOff)
        died = shared->qemu.get();
    if (died != shared->qemu.get()) {
        cause = HelperDescription(died->Name()) + " " + died->ExitDescription() + ", so the machine was ended." +
                LogTailText(died->LogTail());
        // What the guest wrote to its firmware variables is read once QEMU has let go of them.
        shared->qemu->Kill();
        shared->qemu->WaitForExit(std::chrono::seconds(5));
    }
    bool graceful = cause.empty() && shared->guestPoweredOff;
    if (cause.empty())
        cause = HelperDescription("qemu") + " " + shared->qemu->ExitDescription() + "." +
                LogTailText(shared->qemu->LogTail());
    try {
        KeepGuestStateOf(*shared, true);
    } catch (const std::exception& error) {
        shared->guestStateUnkept = true;
        TraceComputeHost("compute system '" + shared->id + "': its guest state is kept as before: " + error.what());
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->Release();
    }
    if (graceful)
        shared->events->MachineEnded("GracefulExit", S_OK, {});
    else
        shared->events->MachineEnded("UnexpectedExit", HCS_E_UNEXPECTED_EXIT, cause);
}

void QemuMachine::Restore(const EngineMachineRequest& request) {
    UniqueFd file = OpenFileToRead(request.RestorePath, "Cannot open the saved state file");
    if (::lseek(file.get(), static_cast<off_t>(request.Restore->StreamOffset), SEEK_SET) < 0)
        ThrowFileFailure(errno, request.RestorePath, "Cannot read the saved state file");
    // The stream's checksum is summed while QEMU loads the stream: the machine stays paused
    // until it is started, so a damaged file is refused before the guest runs a step.
    std::exception_ptr damaged;
    std::thread check([&] {
        try {
            CheckSaveStateStream(request.RestorePath, *request.Restore);
        } catch (...) {
            damaged = std::current_exception();
        }
    });
    struct Joined {
        std::thread& thread;
        ~Joined() {
            if (thread.joinable()) thread.join();
        }
    } joined{check};
    shared_->qmp->ExecuteWithDescriptor("getfd", {{"fdname", "incoming"}}, file.get());
    shared_->qmp->Execute("migrate-incoming", {{"uri", "fd:incoming"}});
    // QEMU tells nothing of an incoming migration's progress, but it reads the stream through
    // this very open file: its position is how far the load has come.
    const auto start = request.Restore->StreamOffset, length = request.Restore->StreamLength;
    auto loaded = [&](const nlohmann::json&) -> MigrationFigures {
        off_t at = ::lseek(file.get(), 0, SEEK_CUR);
        if (at < 0) return {};
        return {static_cast<std::uint64_t>(at) - std::min<std::uint64_t>(static_cast<std::uint64_t>(at), start),
                length};
    };
    events_->RestoreProgress(0, length);
    try {
        AwaitMigration(*shared_->qmp, "Restoring the machine from '" + request.RestorePath.string() + "'", loaded,
                       [&](std::uint64_t done, std::uint64_t total) { events_->RestoreProgress(done, total); });
    } catch (const ServiceFailure& failure) {
        check.join();
        // A damaged file says so first; else QEMU refusing the stream, or ending over it, says what
        // did not fit.
        if (damaged) std::rethrow_exception(damaged);
        bool refused = failure.code() == E_FAIL || failure.code() == HCS_E_CONNECTION_CLOSED;
        throw ServiceFailure(refused ? HRESULT_FROM_WIN32(ERROR_INVALID_DATA) : failure.code(),
                             std::string(failure.what()) + " " + shared_->qemu->LogTail());
    }
    check.join();
    if (damaged) std::rethrow_exception(damaged);
}

void QemuMachine::StartRelays(const nlohmann::json& machine) {
    const auto& devices = Member(machine, {"Devices"});
    const auto& basicSids = Member(devices, {"VideoMonitor", "ConnectionOptions", "AccessSids"});
    for (const auto& [device, socket] :
         {std::pair{"VideoMonitor", "vnc.sock"}, std::pair{"EnhancedModeVideo", "spice.sock"}}) {
        const auto& options = Member(devices, {device, "ConnectionOptions"});
        if (options.contains("NamedPipe"))
            OpenPipe(device, options["NamedPipe"].get<std::string>(), folder_ / socket,
                     options.value("AccessSids", nlohmann::json::array()));
    }
    const auto& ports = Member(devices, {"ComPorts"});
    if (ports.is_object())
        for (const auto& [key, port] : ports.items())
            OpenPipe("com" + key, port["NamedPipe"].get<std::string>(), folder_ / ("com" + key + ".sock"), basicSids);
}

// A COM port admits whom the basic console admits: the document names no users for it.
void QemuMachine::OpenPipe(const std::string& key, const std::string& pipe, const std::filesystem::path& target,
                           const nlohmann::json& sids) {
    shared_->relays.erase(key);
    // A COM port serves one client at a time, as its pipe has one instance.
    shared_->relays[key] = std::make_unique<SocketRelay>(PipeSocketPath(pipe), target, AdmittedUsers(sids),
                                                         key.rfind("com", 0) == 0 ? 1 : 0);
}

void QemuMachine::ExportDisk(const QemuDisk& disk) {
    if (disk.Path.empty() || disk.Format == "raw") return;
    if (!shared_->storage) shared_->storage = std::make_unique<StorageDaemon>(folder_);
    shared_->storage->Export("disk" + std::to_string(disk.Number), disk.Path, disk.Format);
}

void QemuMachine::AttachDisk(const QemuDisk& disk) {
    ExportDisk(disk);
    auto& qmp = *shared_->qmp;
    if (!disk.Path.empty())
        qmp.Execute("blockdev-add",
                    DiskBlockdev(disk, shared_->storage ? shared_->storage->NbdSocket() : std::filesystem::path()));
    qmp.Execute("device_add", DiskDevice(disk));
}

void QemuMachine::DetachDisk(int number, bool served) {
    auto& qmp = *shared_->qmp;
    std::string n = std::to_string(number);
    qmp.Execute("device_del", {{"id", "scsi" + n}});
    // A SCSI disk leaves at once; its node can go once the device has.
    for (int attempt = 0;; ++attempt) {
        auto devices = qmp.Execute("qom-list", {{"path", "/machine/peripheral"}});
        bool present = std::any_of(devices.begin(), devices.end(),
                                   [&](const nlohmann::json& item) { return item.value("name", "") == "scsi" + n; });
        if (!present) break;
        if (attempt > 500) throw ServiceFailure(E_FAIL, "The guest did not release the SCSI attachment " + n + ".");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    try {
        qmp.Execute("blockdev-del", {{"node-name", "disk" + n}});
    } catch (const ServiceFailure&) {
        // An empty drive had no node.
    }
    if (served && shared_->storage) shared_->storage->Unexport("disk" + n);
}

void QemuMachine::AttachNic(const std::string& endpoint, const std::string& mac) {
    int slot = 0;
    ForgetReleasedNics();
    while (slot < NetworkSlots && (layout_.Nics.count(slot) || layout_.Leaving.count(slot))) ++slot;
    if (slot == NetworkSlots)
        throw ServiceFailure(E_INVALIDARG, "The machine has no free slot for another network adapter.");
    auto& qmp = *shared_->qmp;
    std::string id = std::to_string(slot);
    qmp.Execute("netdev_add", {{"type", "user"}, {"id", "net" + id}});
    try {
        qmp.Execute("device_add", NicDevice(slot, mac));
    } catch (...) {
        qmp.Execute("netdev_del", {{"id", "net" + id}});
        throw;
    }
    layout_.Nics[slot] = FoldCase(endpoint);
}

// A PCI device leaves only when the guest lets it go; until then its link is down and its slot
// taken (a restored machine is built with it, so that the saved state fits).
void QemuMachine::DetachNic(const std::string& endpoint, const std::string& mac) {
    auto found = std::find_if(layout_.Nics.begin(), layout_.Nics.end(),
                              [&](const auto& entry) { return entry.second == FoldCase(endpoint); });
    if (found == layout_.Nics.end()) return;
    auto& qmp = *shared_->qmp;
    std::string id = std::to_string(found->first);
    qmp.Execute("set_link", {{"name", "nic" + id}, {"up", false}});
    qmp.Execute("device_del", {{"id", "nic" + id}});
    layout_.Leaving[found->first] = mac;
    layout_.Nics.erase(found);
}

void QemuMachine::ForgetReleasedNics() {
    std::set<std::string> released;
    {
        std::lock_guard lock(shared_->releasedMutex);
        released.swap(shared_->released);
    }
    for (auto slot = layout_.Leaving.begin(); slot != layout_.Leaving.end();) {
        std::string id = std::to_string(slot->first);
        if (!released.count("nic" + id)) {
            ++slot;
            continue;
        }
        shared_->qmp->Execute("netdev_del", {{"id", "net" + id}});
        slot = layout_.Leaving.erase(slot);
    }
}

void QemuMachine::ChangeMemory(std::uint64_t sizeMB) {
    auto& qmp = *shared_->qmp;
    std::uint64_t plugged = bootMemoryMB_;
    for (auto size : layout_.MemoryDevicesMB) plugged += size;
    if (sizeMB > plugged) {
        std::uint64_t added = sizeMB - plugged;
        if (plugged + added > bootMemoryMB_ + HotplugMemoryMB || layout_.MemoryDevicesMB.size() >= MemorySlots)
            throw ServiceFailure(E_INVALIDARG, "The machine can grow to at most " +
                                                   std::to_string(bootMemoryMB_ + HotplugMemoryMB) + " MB.");
        std::string n = std::to_string(layout_.MemoryDevicesMB.size());
        qmp.Execute("object-add", {{"qom-type", "memory-backend-ram"}, {"id", "memory" + n}, {"size", added << 20}});
        try {
            qmp.Execute("device_add", {{"driver", "pc-dimm"}, {"id", "dimm" + n}, {"memdev", "memory" + n}});
        } catch (...) {
            qmp.Execute("object-del", {{"id", "memory" + n}});
            throw;
        }
        layout_.MemoryDevicesMB.push_back(added);
    }
    // Below what is plugged, the balloon takes the rest back as the guest gives it.
    qmp.Execute("balloon", {{"value", sizeMB << 20}});
}

void QemuMachine::Start() {
    std::lock_guard lock(shared_->mutex);
    shared_->qmp->Execute("cont");
    shared_->started = std::chrono::steady_clock::now();
    shared_->paused = false;
    shared_->savedSinceRun = false;
}

void QemuMachine::Pause() {
    std::lock_guard lock(shared_->mutex);
    shared_->qmp->Execute("stop");
    shared_->paused = true;
}

void QemuMachine::Resume() {
    std::lock_guard lock(shared_->mutex);
    shared_->qmp->Execute("cont");
    shared_->paused = false;
    shared_->savedSinceRun = false;
}

void QemuMachine::Save(const std::filesystem::path& path, const SavedMachine& record) {
    std::lock_guard lock(shared_->mutex);
    ForgetReleasedNics();
    SavedMachine saved = record;
    saved.Engine = "qemu";
    saved.EngineState = layout_.ToJson();
    saved.EngineState["BootMemoryMB"] = bootMemoryMB_;
    WriteSaveStateFile(path, saved, [&](int descriptor) {
        auto& qmp = *shared_->qmp;
        // The default cap is meant for a network; a file takes the state as fast as it comes.
        qmp.Execute("migrate-set-parameters", {{"max-bandwidth", std::uint64_t(1) << 40}});
        qmp.ExecuteWithDescriptor("getfd", {{"fdname", "save"}}, descriptor);
        qmp.Execute("migrate", {{"uri", "fd:save"}});
        AwaitMigration(qmp, "Saving the machine to '" + path.string() + "'", OutgoingFigures,
                       [&](std::uint64_t done, std::uint64_t total) { shared_->events->SaveProgress(done, total); });
        KeepGuestStateOf(*shared_, false);
    });
    shared_->savedSinceRun = true;
}

void QemuMachine::Terminate() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->ended) return;
        shared_->terminating = true;
        try {
            shared_->qmp->Execute("quit");
        } catch (const ServiceFailure& failure) {
            // A monitor that does not answer cannot keep the machine from ending.
            TraceComputeHost("compute system '" + shared_->id + "': QEMU is killed: " + failure.what());
            shared_->qemu->Kill();
        }
    }
    if (!shared_->qemu->WaitForExit(std::chrono::seconds(10))) shared_->qemu->Kill();
    // The machine ends whatever happens to its guest state, so nothing is left half-running.
    std::exception_ptr unkept;
    try {
        if (!shared_->savedSinceRun) KeepGuestStateOf(*shared_, true);
    } catch (...) {
        shared_->guestStateUnkept = true;
        unkept = std::current_exception();
    }
    shared_->Release();
    if (unkept) std::rethrow_exception(unkept);
}

void QemuMachine::Modify(const nlohmann::json& previous, const nlohmann::json& next) {
    std::lock_guard lock(shared_->mutex);
    const auto& before = previous["VirtualMachine"];
    const auto& after = next["VirtualMachine"];
    auto memory = Member(after, {"ComputeTopology", "Memory", "SizeInMB"});
    if (memory != Member(before, {"ComputeTopology", "Memory", "SizeInMB"})) ChangeMemory(memory.get<std::uint64_t>());
    const auto& gpu = Member(after, {"ComputeTopology", "Gpu"});
    if (gpu != Member(before, {"ComputeTopology", "Gpu"})) {
        gpu_ = gpu;
        TraceComputeHost("compute system '" + shared_->id + "': GPU assignment " +
                         gpu.value("AssignmentMode", "Disabled") + " accepted; it has no effect on QEMU");
    }
    for (int port = 0; port < 2; ++port) {
        std::string key = std::to_string(port);
        const auto& old = Member(before, {"Devices", "ComPorts", key.c_str()});
        const auto& now = Member(after, {"Devices", "ComPorts", key.c_str()});
        if (old == now) continue;
        shared_->relays.erase("com" + key);
        if (now.is_object())
            OpenPipe("com" + key, now["NamedPipe"].get<std::string>(), folder_ / ("com" + key + ".sock"), accessSids_);
    }
    auto attached = [](const nlohmann::json& machine) {
        std::map<std::string, std::string> adapters;
        const auto& all = Member(machine, {"Devices", "NetworkAdapters"});
        if (all.is_object())
            for (const auto& [key, adapter] : all.items())
                if (adapter.value("ConnectionState", "Enabled") != "Disabled")
                    adapters[FoldCase(key)] = FoldCase(adapter.value("MacAddress", ""));
        return adapters;
    };
    auto oldNics = attached(before), newNics = attached(after);
    for (const auto& [endpoint, mac] : oldNics)
        if (!newNics.count(endpoint) || newNics[endpoint] != mac) DetachNic(endpoint, mac);
    for (const auto& [endpoint, mac] : newNics)
        if (!oldNics.count(endpoint) || oldNics[endpoint] != mac) AttachNic(endpoint, mac);
    std::map<int, QemuDisk> oldDisks, newDisks;
    for (const auto& disk : ScsiDisks(before)) oldDisks.emplace(disk.Number, disk);
    for (const auto& disk : ScsiDisks(after)) newDisks.emplace(disk.Number, disk);
    for (const auto& [number, disk] : oldDisks) {
        auto now = newDisks.find(number);
        if (now != newDisks.end() && now->second.Path == disk.Path) continue;
        if (now != newDisks.end() && disk.Optical && now->second.Optical) {
            // A new image in the same drive, as a person changes a disc.
            if (now->second.Path.empty())
                shared_->qmp->Execute("blockdev-remove-medium", {{"id", "scsi" + std::to_string(number)}});
            else
                shared_->qmp->Execute("blockdev-change-medium", {{"id", "scsi" + std::to_string(number)},
                                                                 {"filename", now->second.Path},
                                                                 {"format", "raw"},
                                                                 {"read-only-mode", "read-only"}});
            continue;
        }
        DetachDisk(number, disk.Format != "raw");
    }
    for (const auto& [number, disk] : newDisks) {
        auto old = oldDisks.find(number);
        if (old != oldDisks.end() && (old->second.Path == disk.Path || (old->second.Optical && disk.Optical))) continue;
        AttachDisk(disk);
    }
}

nlohmann::json QemuMachine::Properties() {
    std::lock_guard lock(shared_->mutex);
    nlohmann::json sockets = nlohmann::json::object();
    for (const auto& [key, relay] : shared_->relays) sockets[key] = relay->PublicPath().string();
    // The devices QEMU has now, as they came and went.
    nlohmann::json devices = nlohmann::json::array();
    if (!shared_->ended && !shared_->terminating && shared_->qmp) {
        try {
            for (const auto& item : shared_->qmp->Execute("qom-list", {{"path", "/machine/peripheral"}}))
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

bool QemuMachine::RequestGuestShutdown() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->ended) return false;
    shared_->qmp->Execute("system_powerdown");
    return true;
}

// QEMU cannot set a guest's resolution itself: the SPICE client asks the guest's agent for its
// window's size, and the guest's own answer comes back through the screen's polling. A machine
// with an enhanced display takes the request; one without has nothing that could carry it.
bool QemuMachine::SetGuestScreenSize(GuestScreenSize) {
    std::lock_guard lock(shared_->mutex);
    return !shared_->ended && !shared_->terminating && shared_->relays.count("EnhancedModeVideo") != 0;
}

void QemuMachine::Shutdown() {
    if (shared_->stop[1] >= 0) (void)!::write(shared_->stop[1], "x", 1);
    if (watcher_.joinable()) {
        if (watcher_.get_id() == std::this_thread::get_id())
            watcher_.detach();
        else
            watcher_.join();
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->terminating = true;
        shared_->qmp.reset();
    }
    shared_->Release();
    if (shared_->guestStateUnkept) {
        TraceComputeHost("compute system '" + shared_->id + "': its folder '" + folder_.string() +
                         "' stays for the next start, which keeps its guest state");
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    if (runtimeStateFile_.empty()) return;
    try {
        WriteRuntimeRecord(runtimeStateFile_, nullptr);
    } catch (const std::exception& error) {
        TraceComputeHost("compute system '" + shared_->id +
                         "': its runtime state keeps the ended run: " + error.what());
    }
}

}  // namespace platform::host
