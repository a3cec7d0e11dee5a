#pragma once
// The boundary between the compute service and what runs its machines. The service keeps ids,
// handles, grants, document checks, states and error documents; an engine only runs machines.
// Every call throws ServiceFailure with the code and message of the request's error document.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <minwindef.h>
#include <nlohmann/json.hpp>

#include "host/compute/Guest.h"
#include "host/compute/MachineModel.h"
#include "host/compute/SaveStateFile.h"

namespace platform::host {

// What the service tells an engine about a machine it is to create.
struct EngineMachineRequest {
    std::string Id;
    std::string RuntimeId;
    std::string Owner;
    nlohmann::json Configuration;  // the checked compute system document
    // When the document asks to restore: the file and what its header and record hold. The
    // engine's stream in it is not checked yet: an engine that restores it checks it
    // (CheckSaveStateStream) before the machine counts as created.
    std::optional<SavedMachine> Restore;
    std::filesystem::path RestorePath;
};

// What a machine tells the service on its own, from any thread of the engine's.
class EngineMachineEvents {
public:
    virtual ~EngineMachineEvents() = default;
    // The machine ended without being asked to: "GracefulExit" (the guest powered off) or
    // "UnexpectedExit" (what ran it died) with the HRESULT and message of the cause.
    virtual void MachineEnded(const std::string& exitType, HRESULT status, const std::string& message) = 0;
    virtual void GuestScreenChanged(GuestScreenSize size) = 0;
    // How far a save has come: bytes written of all there are. From the thread of the save, with
    // the machine's lock held.
    virtual void SaveProgress(std::uint64_t done, std::uint64_t total) = 0;
    // How far a restore has come while the machine is created from a saved state: bytes of the
    // saved stream loaded of all there are. From the thread that creates the machine.
    virtual void RestoreProgress(std::uint64_t done, std::uint64_t total) = 0;
};

class EngineMachine {
public:
    virtual ~EngineMachine() = default;
    virtual void Start() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Writes the save state file at `path` (whole or not at all) from the paused machine.
    virtual void Save(const std::filesystem::path& path, const SavedMachine& record) = 0;
    // Ends the machine; once it returns, the engine reports nothing more of it. It throws when
    // it could not keep what the run leaves (its guest state): the machine has ended all the same.
    virtual void Terminate() = 0;
    // Makes the running or paused machine match `next`, the document with `change` applied to
    // `previous`: only the resource the change names differs between them.
    virtual void Modify(const MachineChange& change, const nlohmann::json& previous, const nlohmann::json& next) = 0;
    // Members the engine adds to the machine's properties document.
    virtual nlohmann::json Properties() = 0;
    // Asks the guest to shut itself down; false when it cannot be asked.
    virtual bool RequestGuestShutdown() = 0;
    virtual bool SetGuestScreenSize(GuestScreenSize size) = 0;
};

class MachineEngine {
public:
    virtual ~MachineEngine() = default;
    virtual const char* Name() const = 0;
    // Creates the machine, not yet running. `events` outlives the machine. The machine registers
    // its screen (RegisterGuestScreen) for as long as it runs.
    virtual std::unique_ptr<EngineMachine> Create(const EngineMachineRequest& request,
                                                  std::shared_ptr<EngineMachineEvents> events) = 0;
};

// The engine of this host, chosen once from KIVOTOS_HOST_ENGINE ("qemu", the default, or
// "simulated"); an unknown name fails every creation with a message that names the choices.
MachineEngine& TheMachineEngine();

}  // namespace platform::host
