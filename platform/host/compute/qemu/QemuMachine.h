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
#include "host/compute/MachineModel.h"
#include "host/compute/qemu/QemuDevices.h"
#include "host/compute/qemu/QemuLayout.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

class QemuHotplug;

class QemuMachine final : public EngineMachine {
public:
    QemuMachine(const EngineMachineRequest& request, std::shared_ptr<EngineMachineEvents> events);
    ~QemuMachine() override;

    void Start() override;
    void Pause() override;
    void Resume() override;
    void Save(const std::filesystem::path& path, const SavedMachine& record) override;
    void Terminate() override;
    void Modify(const MachineChange& change, const nlohmann::json& previous, const nlohmann::json& next) override;
    nlohmann::json Properties() override;
    bool RequestGuestShutdown() override;
    bool SetGuestScreenSize(GuestScreenSize size) override;

    // What the machine's hardware is beyond its document.
    using Layout = QemuLayout;

    // Shared with the watcher thread, which may outlive this object by a moment.
    struct Shared;

private:
    void Launch(const EngineMachineRequest& request);
    void TraceWhatHasNoEffect(const MachineModel& model);
    void StartRelays(const MachineModel& model);
    void OpenPipe(const std::string& key, const std::string& pipe, const std::filesystem::path& target,
                  const nlohmann::json& sids);
    QemuHotplug Hotplug();
    void ChangeComPort(int port, const MachineModel& before, const MachineModel& after);
    void ChangeAdapter(const std::string& endpoint, const MachineModel& before, const MachineModel& after);
    void ChangeAttachment(int number, const MachineModel& before, const MachineModel& after);
    void Shutdown();

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<EngineMachineEvents> events_;
    std::filesystem::path folder_;
    UniqueFd folderLock_;  // held while the run lives, which tells a later start to leave the folder alone
    std::filesystem::path runtimeStateFile_;
    std::uint64_t bootMemoryMB_ = 0;
    Layout layout_;
    nlohmann::json accessSids_;
    nlohmann::json gpu_;
    std::thread watcher_;
};

}  // namespace platform::host
