/*
 * Carries out compute requests on the virtual machines of this process. The entry points look up
 * handles in the tables of ComputeService::State, begin an operation and pass the work to Launch,
 * which runs it on a thread and completes the operation with a result or an error document.
 * Perform checks and changes a machine's state under the machine's mutex. Events go out after that
 * mutex is released, so a subscriber can call back into the service. Requests on a system still
 * being created wait until its creation has ended.
 */
#include "host/compute/ComputeService.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <winbase.h>
#include <winerror.h>

#include "host/compute/ComputeAccessGrants.h"
#include "host/compute/ComputeEventDispatcher.h"
#include "host/compute/ComputeHostEvents.h"
#include "host/compute/ComputeJsonReader.h"
#include "host/compute/ComputeModifications.h"
#include "host/compute/ComputeOperation.h"
#include "host/compute/ComputeStateTransitions.h"
#include "host/compute/ComputeSystemDocumentCheck.h"
#include "host/compute/ComputeSystemRegistry.h"
#include "host/compute/ComputeText.h"
#include "host/compute/DiskImageContent.h"
#include "host/compute/ErrorDocument.h"
#include "host/compute/GuestStateFileHold.h"
#include "host/compute/GuestStateFiles.h"
#include "host/compute/MachineEngine.h"
#include "host/compute/SaveStateFile.h"
#include "host/console/GuestScreenRegistry.h"
#include "host/network/NetworkService.h"
#include "kernel/Clock.h"
#include "kernel/ServiceFailure.h"
#include "kernel/ThreadStart.h"
#include "kernel/UtfText.h"

namespace platform::host {

namespace {

struct SystemObject;

// Kept alive by its handles, by the table of machines and by requests under way.
struct Machine {
    std::mutex mutex;  // guards everything below; held for the whole of a request
    std::string id;
    std::string runtimeId;
    std::string owner;
    ComputeSystemState state = ComputeSystemState::Created;
    nlohmann::json configuration;
    bool terminateOnLastHandleClosed = false;
    GuestScreenSize screen;
    // Path of the saved state the machine was restored from; empty for a machine made from its
    // document alone.
    std::string restoredFrom;
    std::string exitType;
    // Weak, because a SystemObject holds its machine strongly and two strong links would keep both
    // alive for good. Expired entries are skipped by Announce and swept out when a handle closes.
    std::vector<std::weak_ptr<SystemObject>> handles;
    std::unique_ptr<EngineMachine> engine;               // null once the machine has ended
    std::unique_ptr<GuestStateFileHold> guestStateHold;  // until the machine stops

    // Call with `mutex` held, as Machines() does; it reads the guarded fields without locking.
    ComputeSystemInfo Info() const {
        ComputeSystemInfo info{id, runtimeId, owner, state, configuration, screen, restoredFrom, exitType, {}};
        if (engine) info.Engine = engine->Properties().value("Engine", nlohmann::json::object());
        return info;
    }
};

// What one open handle refers to; several may share a machine in principle, and each has its own
// callback. `creating` is true from before the handle is published until the creation has ended
// either way, and `machine` stays null when it failed.
struct SystemObject {
    HCS_SYSTEM handle = nullptr;
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    bool creating = false;
    bool closed = false;
    std::shared_ptr<Machine> machine;
    std::unique_ptr<ComputeEventDispatcher> dispatcher;
    HCS_EVENT_OPTIONS options = HcsEventOptionNone;

    // Blocks while the creation runs on its own operation's thread. Null afterwards means that the
    // creation failed.
    std::shared_ptr<Machine> WaitForMachine() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !creating; });
        return machine;
    }
};

// What a request changed about a machine's state, announced once its lock is released.
struct StateChange {
    // Filled in under the machine's lock and handed to Announce by value of its fields, so the
    // announcement does not depend on what the machine's state becomes in the meantime.
    ComputeSystemState previous;
    ComputeSystemState current;
    std::string exitType;
    HRESULT status = S_OK;  // with an exit the machine was not asked for: its cause
    std::string message;
};

// Verbs that fit both the message "Cannot pause the compute system" and the trace line that names
// the request.
const char* RequestName(ComputeRequest request) {
    switch (request) {
    case ComputeRequest::Start: return "start";
    case ComputeRequest::Pause: return "pause";
    case ComputeRequest::Resume: return "resume";
    case ComputeRequest::Save: return "save";
    case ComputeRequest::Terminate: return "terminate";
    case ComputeRequest::Modify: return "modify";
    case ComputeRequest::Properties: return "query";
    }
    return "change";
}

std::string LowerStateName(ComputeSystemState state) {
    std::string name = ComputeSystemStateName(state);
    // Relies on state names starting with a capital ASCII letter: 'R' - 'A' + 'a' gives 'r', so
    // "Running" becomes "running" in the middle of a sentence.
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

// A stopped machine gets a code of its own, so a client can tell a machine that is gone from a
// request that came at the wrong moment.
[[noreturn]] void ThrowStateFailure(const Machine& machine, ComputeRequest request) {
    if (machine.state == ComputeSystemState::Stopped)
        throw ServiceFailure(HCS_E_SYSTEM_ALREADY_STOPPED,
                             "The compute system '" + machine.id + "' has already stopped.");
    throw ServiceFailure(HCS_E_INVALID_STATE, std::string("Cannot ") + RequestName(request) + " the compute system '" +
                                                  machine.id + "': it is " + LowerStateName(machine.state) + ".");
}

// Options of a request: none, or an object whose members are all in `known`.
nlohmann::json ParseOptions(const std::optional<std::string>& text, const std::string& what,
                            std::initializer_list<const char*> known) {
    // Missing and empty text both mean no options and give a JSON null.
    if (!text || text->empty()) return nullptr;
    auto options = ParseServiceDocument(*text, what);
    JsonObjectReader reader(options, what);
    // Asking for a name marks it as known; its value is not looked at here. With an empty `known`
    // list, an object with any member at all is refused.
    for (const char* name : known) reader.Value(name);
    reader.RejectUnknownMembers();
    return options;
}

// The files the machine holds open, from its configuration.
std::vector<std::string> OpenFiles(const nlohmann::json& configuration) {
    std::vector<std::string> files;
    // Finds a member without creating it, and gives null for a missing key or a parent that is not
    // an object, so a configuration without some of the sections is walked without a throw.
    auto at = [](const nlohmann::json& parent, const char* key) -> const nlohmann::json* {
        if (!parent.is_object()) return nullptr;
        auto found = parent.find(key);
        return found == parent.end() ? nullptr : &*found;
    };
    const auto* machine = at(configuration, "VirtualMachine");
    if (!machine) return files;
    if (const auto* guest = at(*machine, "GuestState"))
        for (const char* name : {"GuestStateFilePath", "RuntimeStateFilePath"})
            if (const auto* path = at(*guest, name)) files.push_back(path->get<std::string>());
    const auto* devices = at(*machine, "Devices");
    const auto* scsi = devices ? at(*devices, "Scsi") : nullptr;
    if (!scsi || !scsi->is_object()) return files;
    for (const auto& controller : *scsi) {
        const auto* attachments = at(controller, "Attachments");
        if (!attachments || !attachments->is_object()) continue;
        // Attachments of type PassThru and those with no path add nothing to the list.
        for (const auto& attachment : *attachments)
            if (attachment.value("Type", "") != "PassThru" && !attachment.value("Path", "").empty())
                files.push_back(attachment["Path"].get<std::string>());
    }
    return files;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    // Compares the files themselves rather than their spelling, so a link or a differently written
    // path to the same file counts as the same. An error, such as a save target that does not
    // exist yet, gives false instead of a throw.
    return std::filesystem::equivalent(a, b, error);
}

// Every file a machine is to open must exist, be granted to it, and be of the right kind.
std::optional<SavedMachine> CheckMachineFiles(const std::string& id, const std::vector<MachineFile>& files) {
    // Stays empty unless the list has a saved state file, which is how CreateMachine tells a
    // restore from a fresh machine.
    std::optional<SavedMachine> saved;
    for (const auto& file : files) {
        std::error_code error;
        // The order of the checks decides which failure is reported: a missing file first, then a
        // folder, then missing access, and the content last, so no file is read before access to
        // it is confirmed. The overload with an error code lets the failure name the member that
        // asked for the file.
        auto status = std::filesystem::status(file.Path, error);
        if (!std::filesystem::exists(status))
            throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                                 "The file '" + file.Path + "' named by '" + file.Member + "' does not exist.");
        if (std::filesystem::is_directory(status))
            throw ServiceFailure(E_INVALIDARG,
                                 "'" + file.Member + "' names the folder '" + file.Path + "', not a file.");
        if (!HasVmAccess(id, file.Path))
            throw ServiceFailure(E_ACCESSDENIED, "The virtual machine '" + id + "' has not been granted access to '" +
                                                     file.Path + "' (named by '" + file.Member + "').");
        switch (file.Kind) {
        case MachineFileKind::GuestState: CheckGuestStateFile(file.Path, GuestStateFileKind::GuestState); break;
        case MachineFileKind::RuntimeState: CheckGuestStateFile(file.Path, GuestStateFileKind::RuntimeState); break;
        case MachineFileKind::SaveState:
            // The stream's checksum is the engine's to check, while it loads the stream.
            saved = ReadSaveStateFileHeader(file.Path);
            // Ids match without regard to letter case: a state saved by "vm-a" can be restored as
            // "VM-A", but not as "vm-b".
            if (FoldCase(saved->Id) != FoldCase(id))
                throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "The saved state file '" + file.Path +
                                                                                 "' holds the compute system '" +
                                                                                 saved->Id + "', not '" + id + "'.");
            break;
        // Only what is a disk or image by its own bytes reaches a guest, whatever the name says.
        case MachineFileKind::VirtualDisk: CheckDiskImage(file.Path, false); break;
        case MachineFileKind::Image: CheckDiskImage(file.Path, true); break;
        }
    }
    return saved;
}

// A connected adapter needs its endpoint on the host's network service.
void CheckEndpoints(const std::vector<std::string>& endpoints) {
    // Leaves the network service unasked when no adapter is connected.
    if (endpoints.empty()) return;
    // One list serves every lookup below.
    auto held = NetworkEndpoints();
    for (const auto& endpoint : endpoints) {
        std::string folded = FoldCase(endpoint);
        bool found = std::any_of(held.begin(), held.end(),
                                 [&](const NetworkEndpointRecord& record) { return FoldCase(record.id) == folded; });
        if (!found)
            throw ServiceFailure(HCN_E_ENDPOINT_NOT_FOUND,
                                 "The network adapter " + endpoint +
                                     " names an endpoint the host's network service does not have.");
    }
}

// The endpoints the machine's connected adapters hold: the network service keeps them while the
// machine lives.
std::vector<std::string> AttachedEndpoints(const nlohmann::json& configuration) {
    std::vector<std::string> endpoints;
    const nlohmann::json* adapters = &configuration;
    // Goes down one level at a time; a level that is missing means the machine has no adapters.
    for (const char* key : {"VirtualMachine", "Devices", "NetworkAdapters"}) {
        if (!adapters->is_object() || !adapters->contains(key)) return endpoints;
        adapters = &(*adapters)[key];
    }
    if (!adapters->is_object()) return endpoints;
    // An adapter counts as connected unless its ConnectionState is "Disabled", so one that does
    // not name a state is in the list.
    for (const auto& [key, adapter] : adapters->items())
        if (!adapter.is_object() || adapter.value("ConnectionState", "") != "Disabled") endpoints.push_back(key);
    return endpoints;
}

// Call with the machine's mutex held. A null `query` asks for the basic properties alone.
nlohmann::json PropertiesDocument(const Machine& machine, const nlohmann::json& query) {
    nlohmann::json properties = {
        {"Id", machine.id},
        {"Name", machine.id},
        {"Owner", machine.owner},
        {"RuntimeId", machine.runtimeId},
        {"SystemType", "VirtualMachine"},
        {"State", ComputeSystemStateName(machine.state)},
        {"Stopped", machine.state == ComputeSystemState::Stopped},
    };
    if (!machine.exitType.empty()) properties["ExitType"] = machine.exitType;
    if (machine.engine) {
        auto engine = machine.engine->Properties();
        // Copied over the members set above, so where both have a name the engine's value is the
        // one reported.
        for (const auto& [name, value] : engine.items()) properties[name] = value;
    }
    if (query.is_null()) return properties;
    for (const auto& type : query["PropertyTypes"]) {
        // Its members are in the document already, whatever the query asks for.
        if (type == "Basic") continue;
        if (type == "Memory") {
            properties["Memory"] = {
                {"SizeInMB", machine.configuration["VirtualMachine"]["ComputeTopology"]["Memory"]["SizeInMB"]}};
            continue;
        }
        throw ServiceFailure(E_INVALIDARG, "The property query asks for the property type " + type.dump() +
                                               ", which this host does not know (it knows \"Basic\" and \"Memory\").");
    }
    return properties;
}

// Checks the shape of the query, so that PropertiesDocument can go through the types without
// testing them. Names that the host does not know are refused there, not here.
nlohmann::json ParsePropertyQuery(const std::optional<std::string>& text) {
    if (!text || text->empty()) return nullptr;
    const std::string what = "The property query";
    auto query = ParseServiceDocument(*text, what);
    JsonObjectReader reader(query, what);
    const auto* types = reader.Value("PropertyTypes", true);
    if (!types->is_array()) reader.FailType("PropertyTypes", "an array");
    for (const auto& type : *types)
        if (!type.is_string()) reader.FailType("PropertyTypes", "an array of strings");
    reader.RejectUnknownMembers();
    return query;
}

OperationResult Failure(HRESULT code, const std::string& message) { return {code, ErrorDocument(code, message)}; }

}  // namespace

struct ComputeService::State {
    std::mutex mutex;  // guards the tables; never held while a machine's lock is taken
    // Operations and systems are both keyed by their handle's number. The numbers come from one
    // counter, so a handle of one kind is not found in the table of the other.
    std::map<std::uintptr_t, std::shared_ptr<ComputeOperation>> operations;
    std::map<std::uintptr_t, std::shared_ptr<SystemObject>> systems;
    // Machines of this process that have a handle open or still run, oldest first.
    std::vector<std::shared_ptr<Machine>> machines;
    // Raised before use: the first handle is 0x10008, the next 0x10010. Numbers are not given
    // back, so a closed handle does not come to mean a newer object.
    std::uintptr_t nextHandle = 0x10000;

    // Gives out a shared pointer, so the operation stays valid for the caller even when its handle
    // is closed a moment later.
    std::shared_ptr<ComputeOperation> FindOperation(HCS_OPERATION handle) {
        std::lock_guard lock(mutex);
        auto found = operations.find(reinterpret_cast<std::uintptr_t>(handle));
        return found == operations.end() ? nullptr : found->second;
    }

    std::shared_ptr<SystemObject> FindSystem(HCS_SYSTEM handle) {
        std::lock_guard lock(mutex);
        auto found = systems.find(reinterpret_cast<std::uintptr_t>(handle));
        return found == systems.end() ? nullptr : found->second;
    }

    std::uintptr_t NewHandle() {
        std::lock_guard lock(mutex);
        nextHandle += 8;
        return nextHandle;
    }

    // Calling it for a machine that has left the table already changes nothing; Announce and
    // CloseComputeSystem may both do so for the same one.
    void Forget(const std::shared_ptr<Machine>& machine) {
        std::lock_guard lock(mutex);
        std::erase(machines, machine);
    }

    // Runs `body` on a service thread of its own and completes the operation with its outcome.
    void Launch(std::shared_ptr<ComputeOperation> operation, std::shared_ptr<SystemObject> system,
                std::string description, std::function<OperationResult()> body) {
        // Holds its own references to the operation and the system, so closing either handle does
        // not cut off a request under way.
        auto task = [operation, system, description = std::move(description), body = std::move(body)]() mutable {
            OperationResult result;
            try {
                // No exception may leave the task, because one that escapes a thread ends the
                // process. Each kind becomes a failed result with an error document, and a
                // ServiceFailure keeps its own code.
                result = body();
            } catch (const ServiceFailure& failure) {
                result = Failure(failure.code(), failure.what());
            } catch (const std::exception& error) {
                result = Failure(E_FAIL, error.what());
            } catch (...) {
                result = Failure(E_UNEXPECTED, "The compute service failed unexpectedly.");
            }
            // Failed HRESULTs are negative numbers. The trace shows the ErrorMessage from the
            // error document; text that does not parse to an object with that member is shown as
            // it is, since parsing without exceptions gives a value that is not an object.
            if (result.Code < 0 && ComputeHostTraceEnabled()) {
                char code[16];
                std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result.Code));
                std::string message = result.Document.value_or("");
                auto error = nlohmann::json::parse(message, nullptr, false);
                if (error.is_object() && error.contains("ErrorMessage") && error["ErrorMessage"].is_string())
                    message = error["ErrorMessage"].get<std::string>();
                TraceComputeHost(description + " failed: [" + code + "] - " + message);
            }
            // An operation with a callback of its own reports through that; otherwise the system's
            // callback hears of it, if it was set with the option for it.
            bool notify = system && !operation->HasCompletionCallback();
            // Comes before the post below, so whoever reacts to the notification finds the
            // operation completed and its result stored.
            operation->Complete(std::move(result));
            if (notify) {
                std::lock_guard lock(system->mutex);
                if (system->dispatcher && (system->options & HcsEventOptionEnableOperationCallbacks))
                    system->dispatcher->Post(HcsEventOperationCallback, {}, operation->handle());
            }
        };
        try {
            // A copy: when no thread can be made, the task below must still hold its captures.
            StartThread("hcs-operation", task).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the request still completes, on the caller's thread.
            task();
        }
    }

    // Tells the host and the machine's owners what a request changed.
    void Announce(const std::shared_ptr<Machine>& machine, const StateChange& change) {
        ComputeHostEvent event;
        std::vector<std::shared_ptr<SystemObject>> handles;
        bool forget = false;
        {
            // Copies what the event needs and turns the weak handles into strong ones, so that
            // everything after this block runs without the machine's lock.
            std::lock_guard lock(machine->mutex);
            event.Id = machine->id;
            event.RuntimeId = machine->runtimeId;
            event.GuestScreen = machine->screen;
            for (const auto& weak : machine->handles)
                if (auto handle = weak.lock()) handles.push_back(handle);
            // With no handle open there is no later close to take the machine out of the table, so
            // that happens here. Otherwise CloseComputeSystem does it.
            forget = change.current == ComputeSystemState::Stopped && handles.empty();
            // Let go before the exit is made known, so that someone who reacts by creating the
            // machine again finds the file free.
            if (change.current == ComputeSystemState::Stopped) machine->guestStateHold.reset();
        }
        event.What = ComputeHostEvent::Kind::StateChanged;
        event.PreviousState = change.previous;
        event.State = change.current;
        event.ExitType = change.exitType;
        if (change.current == ComputeSystemState::Stopped) {
            try {
                // Also ahead of the notifications, for the same reason: the id can be reserved
                // again by whoever hears of the exit. A failure here is traced and does not hold
                // up the announcement.
                ReleaseComputeSystemId(event.Id, event.RuntimeId);
            } catch (const std::exception& error) {
                TraceComputeHost("compute system '" + event.Id + "': its id stays recorded: " + error.what());
            }
            // For a terminate request this is {"ExitType":"ForcedExit","Status":0}; an exit with a
            // cause adds its code and an ErrorMessage.
            nlohmann::json data = {{"Status", change.status}, {"ExitType", change.exitType}};
            if (!change.message.empty()) data["ErrorMessage"] = change.message;
            for (const auto& handle : handles) {
                std::lock_guard lock(handle->mutex);
                // Posted under the handle's lock, because a close moves the dispatcher out under
                // the same lock; after that there is nothing to post to.
                if (handle->dispatcher) handle->dispatcher->Post(HcsEventSystemExited, Utf8ToWide(data.dump()));
            }
        }
        // Before the event, so a subscriber that lists the machines no longer sees one that was
        // stopped with no handle open.
        if (forget) Forget(machine);
        RaiseComputeHostEvent(event);
    }

    // Stops a machine that has not stopped yet; false when it already had. `terminate` ends
    // what runs it first (the service ends it); without, it has ended on its own.
    bool Stop(const std::shared_ptr<Machine>& machine, const std::string& exitType, bool terminate,
              HRESULT status = S_OK, const std::string& message = {}) {
        StateChange change;
        {
            std::lock_guard lock(machine->mutex);
            // The test and the change share one lock. When the engine's own report and a forced
            // end meet, one of them stops the machine and the other gets false, so the exit is
            // announced once.
            if (!CanEndFrom(machine->state)) return false;
            if (terminate && machine->engine) {
                // A failing engine is traced and does not keep the machine from being marked as
                // stopped.
                try {
                    machine->engine->Terminate();
                } catch (const std::exception& error) {
                    TraceComputeHost("compute system '" + machine->id + "': ending it failed: " + error.what());
                }
            }
            change = {machine->state, ComputeSystemState::Stopped, exitType, status, message};
            machine->state = ComputeSystemState::Stopped;
            // Stored as well as announced, because later property queries report it.
            machine->exitType = exitType;
        }
        Announce(machine, change);
        return true;
    }

    // Checks come before the id is reserved, so a refused document leaves nothing to undo. No lock
    // is needed while the fields are filled in, since nothing else refers to the new object yet.
    std::shared_ptr<Machine> CreateMachine(const std::string& id, const std::string& text) {
        auto checked = CheckComputeSystemDocument(text);
        auto saved = CheckMachineFiles(id, checked.Files);
        if (saved) {
            // Before any engine reads a byte of it: a save from elsewhere is the user's to accept.
            if (!checked.AllowForeignSave)
                CheckSaveStateOrigin(*checked.RestoreFrom, *saved);
            else
                TraceComputeHost("compute system '" + id + "': restoring '" + *checked.RestoreFrom +
                                 "' unchecked, as its document allows");
        }
        CheckEndpoints(checked.Endpoints);
        auto machine = std::make_shared<Machine>();
        machine->id = id;
        // New for each creation, a restore included, so two runs under the same id can be told
        // apart.
        machine->runtimeId = NewGuidText();
        machine->owner = checked.Owner;
        machine->configuration = std::move(checked.Document);
        machine->terminateOnLastHandleClosed = checked.TerminateOnLastHandleClosed;
        // A restored machine goes on with the screen size it was saved with, not the one its
        // document gives.
        machine->screen = saved ? saved->GuestScreen : checked.Screen;
        if (saved) machine->restoredFrom = *checked.RestoreFrom;
        // From here on a failure has to give the id back, which the catch block below does.
        ReserveComputeSystemId(id, machine->runtimeId, checked.Endpoints);
        try {
            // After the id: a machine started twice is told so, not that its file is taken.
            for (const auto& file : checked.Files)
                if (file.Kind == MachineFileKind::GuestState)
                    machine->guestStateHold = std::make_unique<GuestStateFileHold>(file.Path);
            EngineMachineRequest request{id, machine->runtimeId, machine->owner, machine->configuration, saved, {}};
            if (saved) request.RestorePath = *checked.RestoreFrom;
            // The event object is made with a link to the finished machine fields, because the
            // engine may report through it as soon as it has it.
            machine->engine = TheMachineEngine().Create(request, std::make_shared<MachineEvents>(this, machine));
        } catch (...) {
            // The id is the one thing to undo by hand; the file hold goes with the machine object
            // as the exception leaves.
            ReleaseComputeSystemId(id, machine->runtimeId);
            throw;
        }
        // The load is done; the screen says "Restoring" on until the guest shows its picture.
        if (saved) SetGuestScreenActivity(machine->runtimeId, {});
        return machine;
    }

    // What a machine's engine reports on its own.
    class MachineEvents final : public EngineMachineEvents {
    public:
        MachineEvents(State* state, const std::shared_ptr<Machine>& machine) : state_(state), machine_(machine) {}
        void MachineEnded(const std::string& exitType, HRESULT status, const std::string& message) override {
            // `terminate` is false because the engine has already ended. Stop takes the machine's
            // mutex, which Perform holds during its engine calls, so an engine must not report an
            // end from inside such a call on the same thread.
            if (auto machine = machine_.lock()) state_->Stop(machine, exitType, false, status, message);
        }
        void GuestScreenChanged(GuestScreenSize size) override {
            auto machine = machine_.lock();
            if (!machine) return;
            ComputeHostEvent event;
            {
                // Takes the machine's mutex, so the rule for reporting an end holds here too. The
                // event is filled in under the lock and raised after it.
                std::lock_guard lock(machine->mutex);
                // The stored size follows the guest's reports; this is where it changes after
                // creation.
                machine->screen = size;
                event = {ComputeHostEvent::Kind::GuestScreenChanged,
                         machine->id,
                         machine->runtimeId,
                         machine->state,
                         machine->state,
                         size,
                         {},
                         {}};
            }
            RaiseComputeHostEvent(event);
        }
        // Takes no lock, so progress can be reported while Perform holds the machine's mutex for
        // the whole of a save.
        void SaveProgress(std::uint64_t done, std::uint64_t total) override {
            // The runtime id never changes once the machine is made.
            if (auto machine = machine_.lock())
                SetGuestScreenActivity(machine->runtimeId, {GuestScreenStatus::Kind::Saving, done, total});
        }
        void RestoreProgress(std::uint64_t done, std::uint64_t total) override {
            if (auto machine = machine_.lock())
                SetGuestScreenActivity(machine->runtimeId, {GuestScreenStatus::Kind::Restoring, done, total});
        }

    private:
        // A plain pointer will do, because the service made by Instance() is not destroyed.
        State* state_;
        // Weak, because the machine owns its engine, which is given this object. A report that
        // comes after the machine is gone finds null and is dropped.
        std::weak_ptr<Machine> machine_;
    };

    // Holds the machine's mutex from the state check to the state change, so requests on one
    // machine run one after another. What has to be announced is gathered in the locals and sent
    // once the lock is free.
    OperationResult Perform(const std::shared_ptr<Machine>& machine, ComputeRequest request,
                            const std::optional<std::string>& argument) {
        std::optional<StateChange> change;
        OperationResult result;
        std::optional<ComputeHostEvent> modified;
        std::exception_ptr ended;  // a terminate that ended the machine but failed
        {
            std::lock_guard lock(machine->mutex);
            auto previous = machine->state;
            // Called after the engine has done its part, so a start, pause, resume or save that
            // throws leaves the state as it was and announces nothing.
            auto moveTo = [&](ComputeSystemState next, std::string exitType = {}) {
                machine->state = next;
                if (!exitType.empty()) machine->exitType = exitType;
                change = StateChange{previous, next, std::move(exitType)};
            };
            // Empty when the request is not allowed in the present state. Modify and Properties
            // use it for that test alone and do not move the machine.
            auto next = StateAfterRequest(request, previous);
            if (!next) ThrowStateFailure(*machine, request);
            switch (request) {
            case ComputeRequest::Start:
                // Called for its checks; with no known names, start options with any member are an
                // error.
                ParseOptions(argument, "The start options", {});
                machine->engine->Start();
                moveTo(*next);
                break;
            case ComputeRequest::Pause:
                // The two names are accepted, and their values are not used.
                ParseOptions(argument, "The pause options", {"SuspensionLevel", "HostedNotification"});
                machine->engine->Pause();
                moveTo(*next);
                break;
            case ComputeRequest::Resume:
                ParseOptions(argument, "The resume options", {});
                machine->engine->Resume();
                moveTo(*next);
                break;
            case ComputeRequest::Save: {
                // Comes before the screen shows a save, so a refused path leaves the screen alone.
                auto path = SaveTarget(*machine, argument);
                // The machine's screen says so while it lasts, until the saved machine's
                // session ends; a failed save gives the screen back to the running machine.
                SetGuestScreenActivity(machine->runtimeId, {GuestScreenStatus::Kind::Saving, 0, 0});
                // Clears the activity in its destructor when the save throws. After a success
                // `done` is set, and the screen keeps saying that the machine is being saved.
                struct SaveShown {
                    const std::string& runtimeId;
                    bool done = false;
                    ~SaveShown() {
                        if (!done) SetGuestScreenActivity(runtimeId, {});
                    }
                } shown{machine->runtimeId};
                machine->engine->Save(path, {machine->id, machine->runtimeId, machine->owner, machine->configuration,
                                             machine->screen});
                shown.done = true;
                moveTo(*next);
                break;
            }
            case ComputeRequest::Terminate:
                ParseOptions(argument, "The terminate options", {});
                try {
                    machine->engine->Terminate();
                } catch (...) {
                    // An engine ends the machine even when it cannot keep all of it (a full
                    // disk): the request fails, but the machine is gone, and says so.
                    ended = std::current_exception();
                }
                // Reached whether or not the engine threw, so the machine is marked as stopped in
                // both cases.
                moveTo(*next, "ForcedExit");
                break;
            case ComputeRequest::Modify: {
                // Works on a copy of the configuration, which replaces the machine's own at the
                // end of this case. A request that fails a check, or that the engine refuses,
                // leaves the old document in place.
                auto applied = ApplyModification(machine->configuration, argument.value_or(""));
                CheckMachineFiles(machine->id, applied.Files);
                CheckEndpoints(applied.Endpoints);
                machine->engine->Modify(applied.Change, machine->configuration, applied.Configuration);
                // The endpoints on record are written again when the list of connected adapters
                // differs. Changing a COM port leaves both lists equal and skips the update.
                if (auto attached = AttachedEndpoints(applied.Configuration);
                    attached != AttachedEndpoints(machine->configuration))
                    UpdateComputeSystemEndpoints(machine->id, machine->runtimeId, attached);
                machine->configuration = std::move(applied.Configuration);
                modified = ComputeHostEvent{ComputeHostEvent::Kind::ConfigurationChanged,
                                            machine->id,
                                            machine->runtimeId,
                                            previous,
                                            previous,
                                            machine->screen,
                                            {},
                                            applied.Description};
                break;
            }
            case ComputeRequest::Properties:
                // Written without indentation. Text that is not valid UTF-8 gets replacement
                // characters, where the default handling would throw.
                result.Document = PropertiesDocument(*machine, ParsePropertyQuery(argument))
                                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                break;
            }
        }
        // Must stay outside the block above: Announce locks the machine's mutex itself, and that
        // mutex is not recursive.
        if (change) Announce(machine, *change);
        if (modified) RaiseComputeHostEvent(*modified);
        // Thrown again after the announcement, so the caller's operation fails while handles and
        // subscribers have already heard that the machine is gone.
        if (ended) std::rethrow_exception(ended);
        return result;
    }

    // Checks the options and gives the path to save to, without creating anything. Unlike the
    // other requests, a save cannot do without options, so missing text is a failure here.
    static std::filesystem::path SaveTarget(const Machine& machine, const std::optional<std::string>& argument) {
        const std::string what = "The save options";
        if (!argument || argument->empty())
            throw ServiceFailure(E_INVALIDARG, what +
                                                   " are missing: this host saves a compute system only to a file "
                                                   "(SaveType \"ToFile\" with a SaveStateFilePath).");
        auto options = ParseServiceDocument(*argument, what);
        JsonObjectReader reader(options, what);
        auto type = reader.String("SaveType", true);
        auto path = reader.String("SaveStateFilePath");
        reader.RejectUnknownMembers();
        // Tested before the path, so another save type is reported as unsupported even when it
        // comes without a path.
        if (*type != "ToFile")
            throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED),
                                 what + " ask for the save type \"" + *type + "\"; this host saves only \"ToFile\".");
        if (!path)
            throw ServiceFailure(HCS_E_INVALID_JSON,
                                 what + " are not valid: the required member 'SaveStateFilePath' is missing.");
        std::filesystem::path target(*path);
        if (!target.is_absolute())
            reader.FailValue("SaveStateFilePath", "must be an absolute path, but is \"" + *path + "\".");
        // Saving over a disk or guest state file that the machine has open would destroy it, so
        // such a target is refused under whatever spelling it is given.
        for (const auto& open : OpenFiles(machine.configuration))
            if (SameFile(open, target))
                throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
                                     "Cannot save the compute system '" + machine.id + "' to '" + *path +
                                         "': the machine itself uses that file.");
        // Works on the text alone, so the target need not exist: "/a/../b/vm.save" becomes
        // "/b/vm.save".
        return target.lexically_normal();
    }
};

ComputeService::ComputeService() : state_(new State) {}

ComputeService& ComputeService::Instance() {
    // Not destroyed at exit, because the detached threads of running operations may still use it
    // then.
    static ComputeService* service = new ComputeService;
    return *service;
}

HCS_OPERATION ComputeService::CreateOperation(const void* context, HCS_OPERATION_COMPLETION callback) {
    // NewHandle locks the state's mutex itself, so it has to come before the lock below.
    auto value = state_->NewHandle();
    auto handle = reinterpret_cast<HCS_OPERATION>(value);
    auto operation = std::make_shared<ComputeOperation>(handle, context, callback);
    std::lock_guard lock(state_->mutex);
    state_->operations.emplace(value, std::move(operation));
    return handle;
}

void ComputeService::CloseOperation(HCS_OPERATION operation) {
    std::lock_guard lock(state_->mutex);
    // A request still in progress keeps its operation alive until it completes.
    state_->operations.erase(reinterpret_cast<std::uintptr_t>(operation));
}

// Gives back the request's own code once it has completed; the codes for an unknown handle, an
// idle operation and a timeout come from the wait itself.
HRESULT ComputeService::WaitForOperation(HCS_OPERATION handle, DWORD timeoutMs, PWSTR* document,
                                         const std::optional<InjectedFailure>& injected) {
    // Cleared first, so the caller finds null on the paths that deliver no document.
    if (document) *document = nullptr;
    auto operation = state_->FindOperation(handle);
    if (!operation) return E_HANDLE;
    // False means that the copy could not be allocated. Having no text, or a caller who wants
    // none, counts as delivered.
    auto deliver = [&](const std::optional<std::string>& text) -> bool {
        if (!document || !text) return true;
        *document = LocalAllocString(Utf8ToWide(*text).c_str());
        return *document != nullptr;
    };
    // The injected code takes the place of the real one, but a request already begun is still
    // waited for, up to the timeout, so that its outcome does not arrive behind the caller's back.
    if (injected) {
        if (operation->Started()) operation->WaitCompleted(DeadlineAfter(timeoutMs));
        if (!injected->document.empty() && !deliver(injected->document))
            return HCS_E_OPERATION_RESULT_ALLOCATION_FAILED;
        return injected->code;
    }
    if (!operation->Started()) return HCS_E_OPERATION_NOT_STARTED;
    if (!operation->WaitCompleted(DeadlineAfter(timeoutMs))) return HCS_E_OPERATION_TIMEOUT;
    auto result = operation->Result();
    if (!deliver(result.Document)) return HCS_E_OPERATION_RESULT_ALLOCATION_FAILED;
    return result.Code;
}

HRESULT ComputeService::CreateComputeSystem(const wchar_t* id, const wchar_t* configuration, HCS_OPERATION handle,
                                            HCS_SYSTEM* computeSystem, const std::optional<InjectedFailure>& injected) {
    if (!computeSystem) return E_POINTER;
    *computeSystem = nullptr;
    // An injected failure without a document is returned at once. One with a document goes the way
    // of a real failure and is reported through the operation.
    if (injected && injected->document.empty()) return injected->code;
    auto operation = state_->FindOperation(handle);
    if (!operation) return E_HANDLE;
    if (!id || !*id || !configuration) return E_INVALIDARG;
    // The last of the checks, because an operation that has begun stays pending until Launch
    // completes it; returning after this point without launching would leave it so.
    if (!operation->Begin()) return HCS_E_OPERATION_PENDING;

    auto system = std::make_shared<SystemObject>();
    auto value = state_->NewHandle();
    system->handle = reinterpret_cast<HCS_SYSTEM>(value);
    // Set before the handle goes into the table, so a request that finds the system waits for its
    // machine instead of taking it for a failed creation.
    system->creating = true;
    {
        std::lock_guard lock(state_->mutex);
        state_->systems.emplace(value, system);
    }
    *computeSystem = system->handle;

    // The work may go on after this call returns, so it gets copies and not the caller's pointers.
    std::string idText = WideToUtf8(id), text = WideToUtf8(configuration);
    State* state = state_;
    state_->Launch(operation, system, "compute system '" + idText + "': create",
                   [state, system, idText, text, injected]() -> OperationResult {
                       // Ends the waiting on every way out, an injected failure or an exception
                       // included. As it is destroyed last, requests waiting on this handle go on
                       // after the creation event has been raised.
                       struct Finish {
                           SystemObject& system;
                           ~Finish() {
                               {
                                   std::lock_guard lock(system.mutex);
                                   system.creating = false;
                               }
                               system.changed.notify_all();
                           }
                       } finish{*system};
                       if (injected) return {injected->code, injected->document};
                       auto machine = state->CreateMachine(idText, text);
                       machine->handles.push_back(system);
                       {
                           std::lock_guard lock(system->mutex);
                           system->machine = machine;
                       }
                       {
                           std::lock_guard lock(state->mutex);
                           // Added at the end; LiveMachine relies on that order when it looks for
                           // the newest machine first.
                           state->machines.push_back(machine);
                       }
                       ComputeHostEvent event;
                       event.Id = machine->id;
                       event.RuntimeId = machine->runtimeId;
                       event.GuestScreen = machine->screen;
                       // Ends up in the trace behind the runtime id, as "created, runtime id ...,
                       // restored from '...'".
                       if (!machine->restoredFrom.empty())
                           event.Description = "restored from '" + machine->restoredFrom + "'";
                       RaiseComputeHostEvent(event);
                       return {};
                   });
    // Says that the request was accepted; how the creation went is the operation's result.
    return S_OK;
}

void ComputeService::CloseComputeSystem(HCS_SYSTEM handle) {
    std::shared_ptr<SystemObject> system;
    {
        std::lock_guard lock(state_->mutex);
        auto found = state_->systems.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == state_->systems.end()) return;
        // Out of the table first, so new requests on the handle get E_HANDLE while those already
        // launched keep their own reference.
        system = std::move(found->second);
        state_->systems.erase(found);
    }
    std::unique_ptr<ComputeEventDispatcher> dispatcher;
    std::shared_ptr<Machine> machine;
    {
        std::unique_lock lock(system->mutex);
        // A handle closed during the creation waits for its end, because only then is it known
        // whether there is a machine to let go.
        system->changed.wait(lock, [&] { return !system->creating; });
        system->closed = true;
        // Taken under the lock that Announce and Launch post under, and stopped outside it; from
        // here on they find no dispatcher.
        dispatcher = std::move(system->dispatcher);
        machine = system->machine;
    }
    // First, so that no notification reaches the caller once this returns.
    if (dispatcher) dispatcher->Stop();
    if (!machine) return;
    bool last = false, stopped = false, terminate = false;
    {
        std::lock_guard lock(machine->mutex);
        // Removes this handle and those whose objects are already gone, so that an empty list
        // means the last handle was closed.
        std::erase_if(machine->handles, [&](const std::weak_ptr<SystemObject>& weak) {
            auto other = weak.lock();
            return !other || other == system;
        });
        // The three answers are read together under the lock and acted on after it, because Stop
        // takes the same mutex.
        last = machine->handles.empty();
        stopped = machine->state == ComputeSystemState::Stopped;
        terminate = machine->terminateOnLastHandleClosed;
    }
    if (!last) return;
    if (!stopped && terminate) {
        // Returns false when the machine ended in the meantime. It has stopped in either case, so
        // the result is not needed.
        state_->Stop(machine, "ForcedExit", true);
        stopped = true;
    }
    // A machine left running without a handle stays findable (and keeps its id) until it stops.
    if (stopped) state_->Forget(machine);
}

HRESULT ComputeService::Request(HCS_SYSTEM handle, HCS_OPERATION operationHandle, ComputeRequest request,
                                const wchar_t* argument, const std::optional<InjectedFailure>& injected) {
    if (injected && injected->document.empty()) return injected->code;
    auto system = state_->FindSystem(handle);
    auto operation = state_->FindOperation(operationHandle);
    if (!system || !operation) return E_HANDLE;
    // Save checks for missing options itself and reports them through the operation; the other
    // requests can do without an argument.
    if (request == ComputeRequest::Modify && !argument) return E_INVALIDARG;
    if (!operation->Begin()) return HCS_E_OPERATION_PENDING;
    std::optional<std::string> text;
    if (argument) text = WideToUtf8(argument);
    State* state = state_;
    std::string description = std::string("compute system: ") + RequestName(request);
    {
        std::lock_guard lock(system->mutex);
        // The id is known once the creation has finished; before that the trace line names just
        // the request.
        if (system->machine) description = "compute system '" + system->machine->id + "': " + RequestName(request);
    }
    state_->Launch(operation, system, description, [state, system, request, text, injected]() -> OperationResult {
        if (injected) return {injected->code, injected->document};
        // Waits inside the launched work, so a client may queue a start right after asking for the
        // creation.
        auto machine = system->WaitForMachine();
        if (!machine)
            throw ServiceFailure(HCS_E_SYSTEM_NOT_FOUND, "The compute system does not exist: its creation failed.");
        return state->Perform(machine, request, text);
    });
    return S_OK;
}

HRESULT ComputeService::SetCallback(HCS_SYSTEM handle, HCS_EVENT_OPTIONS options, const void* context,
                                    HCS_EVENT_CALLBACK callback) {
    auto system = state_->FindSystem(handle);
    if (!system) return E_HANDLE;
    if (!callback) return E_INVALIDARG;
    std::unique_lock lock(system->mutex);
    // Unlike Request, this waits in the call itself, since there is no operation to report a
    // failed creation later.
    system->changed.wait(lock, [&] { return !system->creating; });
    if (!system->machine) return HCS_E_SYSTEM_NOT_FOUND;
    // One callback for each handle: a second is refused and the first stays in place.
    if (system->dispatcher) return HCS_E_OPERATION_SYSTEM_CALLBACK_ALREADY_SET;
    system->dispatcher = std::make_unique<ComputeEventDispatcher>(callback, context);
    system->options = options;
    return S_OK;
}

std::vector<ComputeSystemInfo> ComputeService::Machines() {
    std::vector<std::shared_ptr<Machine>> machines;
    {
        std::lock_guard lock(state_->mutex);
        // The list is copied and its mutex released before a machine is locked. A machine busy
        // with a long request then delays this call, but not the lookup of handles.
        machines = state_->machines;
    }
    std::vector<ComputeSystemInfo> infos;
    for (const auto& machine : machines) {
        std::lock_guard lock(machine->mutex);
        infos.push_back(machine->Info());
    }
    return infos;
}

namespace {

// Searches from the newest, since a stopped machine stays listed while a handle is open and a
// newer one may have taken its id. The state can change as soon as the lock is released, so
// LiveEngine and Stop test it again.
template <class Machines>
std::shared_ptr<Machine> LiveMachine(const Machines& machines, std::string_view id) {
    std::string folded = FoldCase(id);
    for (auto machine = machines.rbegin(); machine != machines.rend(); ++machine) {
        std::lock_guard lock((*machine)->mutex);
        if ((*machine)->state != ComputeSystemState::Stopped && FoldCase((*machine)->id) == folded) return *machine;
    }
    return nullptr;
}

// The engine of the live machine `id` when the machine is in one of `states`, kept alive with
// the machine; null otherwise. It is used without the locks: what the guest answers comes back
// through the engine's events.
std::shared_ptr<EngineMachine> LiveEngine(ComputeService::State& state, std::string_view id,
                                          std::initializer_list<ComputeSystemState> states) {
    std::vector<std::shared_ptr<Machine>> machines;
    {
        std::lock_guard lock(state.mutex);
        machines = state.machines;
    }
    auto machine = LiveMachine(machines, id);
    if (!machine) return nullptr;
    std::lock_guard lock(machine->mutex);
    if (!machine->engine || std::find(states.begin(), states.end(), machine->state) == states.end()) return nullptr;
    // Points at the engine but counts as a reference to the machine that owns it, so the engine
    // stays valid when the last handle closes during the call.
    return std::shared_ptr<EngineMachine>(machine, machine->engine.get());
}

}  // namespace

// Leaves the machine's state alone; that changes when the engine reports the end through
// MachineEvents. False when no running machine has this id.
bool ComputeService::ShutDownGuest(std::string_view id) {
    auto engine = LiveEngine(*state_, id, {ComputeSystemState::Running});
    return engine && engine->RequestGuestShutdown();
}

bool ComputeService::EndUnexpectedly(std::string_view id, const std::string& cause) {
    std::vector<std::shared_ptr<Machine>> machines;
    {
        std::lock_guard lock(state_->mutex);
        machines = state_->machines;
    }
    auto machine = LiveMachine(machines, id);
    // The code and the cause reach the handles as Status and ErrorMessage of the exit
    // notification. Stop gives false for a machine that ended after the search.
    return machine && state_->Stop(machine, "UnexpectedExit", true, HCS_E_UNEXPECTED_EXIT, cause);
}

bool ComputeService::SetGuestScreenSize(std::string_view id, GuestScreenSize size) {
    // Both sides must be at least 1 and at most the maximum, which is itself allowed.
    if (size.Width == 0 || size.Height == 0 || size.Width > MaximumGuestScreenWidth ||
        size.Height > MaximumGuestScreenHeight)
        return false;
    // The size is passed on and not stored here; the machine's own record changes when the engine
    // reports the new screen.
    auto engine = LiveEngine(*state_, id, {ComputeSystemState::Running, ComputeSystemState::Paused});
    return engine && engine->SetGuestScreenSize(size);
}

}  // namespace platform::host
