#pragma once
// The machine's QEMU monitor as the calls the engine makes of it, each with its arguments typed,
// so that no caller spells a command or its members. Every call has the monitor's deadline and
// throws as QmpClient::Execute does.
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::host {

class QmpClient;

class QemuMonitor {
public:
    explicit QemuMonitor(QmpClient& qmp) : qmp_(qmp) {}

    // The guest's processors.
    void Cont();
    void Stop();
    void Quit();
    void SystemPowerdown();
    // What the guest sees of the machine's memory: the balloon gives back or takes the rest.
    void SetBalloon(std::uint64_t bytes);
    void AddMemoryBackend(const std::string& id, std::uint64_t bytes);
    void RemoveObject(const std::string& id);
    void AddMemoryDevice(const std::string& id, const std::string& backend);

    void AddDevice(const nlohmann::json& device);
    void RemoveDevice(const std::string& id);
    // The names and types of the devices the machine has now (its peripherals' QOM children).
    nlohmann::json ListPeripherals();

    void AddBlockNode(const nlohmann::json& blockdev);
    void RemoveBlockNode(const std::string& node);
    // A new image in a CD drive (read-only, raw), or none.
    void ChangeMedia(const std::string& device, const std::string& image);
    void RemoveMedia(const std::string& device);

    // A user-mode network backend and the link of a network adapter.
    void AddNetworkBackend(const std::string& id);
    void RemoveNetworkBackend(const std::string& id);
    void SetLink(const std::string& adapter, bool up);

    void ScreenDump(const std::filesystem::path& file);

    // Hands QEMU an open file to migrate to or from, under `name`.
    void PassDescriptor(const std::string& name, int descriptor);
    void SetMigrationBandwidth(std::uint64_t bytesPerSecond);
    void Migrate(const std::string& uri);
    void MigrateIncoming(const std::string& uri);
    // The migration's status as QEMU tells it ("status", "ram", "error-desc").
    nlohmann::json QueryMigration();

private:
    QmpClient& qmp_;
};

}  // namespace platform::host
