#pragma once
// One compute system as a QEMU process: it starts paused with QMP on a socket; start and
// resume are "cont", pause is "stop", terminate is "quit"; the guest powering off ends it as
// GracefulExit, QEMU dying as UnexpectedExit.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/compute/MachineEngine.h"
#include "host/compute/qemu/QemuDevices.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

class HelperProcess;
class QmpClient;
class SocketRelay;
class StorageDaemon;

class QemuMachine final : public EngineMachine {
public:
    QemuMachine(const EngineMachineRequest& request, std::shared_ptr<EngineMachineEvents> events);
    ~QemuMachine() override;

    void Start() override;
    void Pause() override;
    void Resume() override;
    void Save(const std::filesystem::path& path, const SavedMachine& record) override;
    void Terminate() override;
    void Modify(const nlohmann::json& previous, const nlohmann::json& next) override;
    nlohmann::json Properties() override;
    bool RequestGuestShutdown() override;
    bool SetGuestScreenSize(GuestScreenSize size) override;

    // What the machine's hardware is beyond its document: where each adapter sits, the
    // memory added while it ran. A restored machine is built to the same layout.
    struct Layout {
        std::map<int, std::string> Nics;  // slot -> endpoint id (lower case)
        // slot -> MAC of an adapter removed while the guest still holds it
        std::map<int, std::string> Leaving;
        std::vector<std::uint64_t> MemoryDevicesMB;
        // A new machine gets today's devices; a restored one those it was saved with.
        DeviceSet Devices = CurrentDeviceSet;
        nlohmann::json ToJson() const;
        static Layout FromJson(const nlohmann::json& value);
    };

    // Shared with the watcher thread, which may outlive this object by a moment.
    struct Shared;

private:
    void Launch(const EngineMachineRequest& request);
    void CheckRestore(const EngineMachineRequest& request);
    void TraceWhatHasNoEffect(const nlohmann::json& machine);
    void UnpackGuestState();
    void StartTpm();
    std::map<std::string, std::string> PlaceAdapters(const nlohmann::json& machine);
    std::vector<std::string> MachineArguments(const nlohmann::json& machine, const std::string& code,
                                              const std::vector<QemuDisk>& disks,
                                              const std::map<std::string, std::string>& macs);
    static void Heard(Shared& shared, const std::string& event, const nlohmann::json& data);
    static void Watch(std::shared_ptr<Shared> shared);
    void StartRelays(const nlohmann::json& machine);
    void OpenPipe(const std::string& key, const std::string& pipe, const std::filesystem::path& target,
                  const nlohmann::json& sids);
    void ExportDisk(const QemuDisk& disk);
    void AttachDisk(const QemuDisk& disk);
    void DetachDisk(int number, bool served);
    void AttachNic(const std::string& endpoint, const std::string& mac);
    void DetachNic(const std::string& endpoint, const std::string& mac);
    void ForgetReleasedNics();
    void ChangeMemory(std::uint64_t sizeMB);
    void Restore(const EngineMachineRequest& request);
    void KeepGuestState();
    void Shutdown();

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<EngineMachineEvents> events_;
    std::filesystem::path folder_;
    UniqueFd folderLock_;  // held while the run lives, which tells a later start to leave the folder alone
    std::filesystem::path runtimeStateFile_;
    bool secureBoot_ = false;
    bool tpm_ = false;
    std::uint64_t bootMemoryMB_ = 0;
    Layout layout_;
    nlohmann::json accessSids_;
    nlohmann::json gpu_;
    std::thread watcher_;
};

}  // namespace platform::host
