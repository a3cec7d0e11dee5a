// The engine's monitor calls, as QEMU's QMP commands.
#include "host/compute/qemu/QemuMonitor.h"

#include "host/compute/qemu/QmpClient.h"

namespace platform::host {

// Turns each typed call into one QMP command on the client this monitor refers to. Nothing is
// remembered between calls, so the order is the caller's to keep: a backend comes before the
// device that names it, a passed descriptor before the migration that uses it. Device removal,
// powerdown and migration may still be under way when their calls return; a migration's end is
// learned by polling QueryMigration.
void QemuMonitor::Cont() { qmp_.Execute("cont"); }
void QemuMonitor::Stop() { qmp_.Execute("stop"); }
void QemuMonitor::Quit() { qmp_.Execute("quit"); }
void QemuMonitor::SystemPowerdown() { qmp_.Execute("system_powerdown"); }

// The value is what the guest is left with, not what is taken: on a 4096 MB machine, 3221225472
// (3072 MB) has the balloon hold 1024 MB.
void QemuMonitor::SetBalloon(std::uint64_t bytes) { qmp_.Execute("balloon", {{"value", bytes}}); }

void QemuMonitor::AddMemoryBackend(const std::string& id, std::uint64_t bytes) {
    qmp_.Execute("object-add", {{"qom-type", "memory-backend-ram"}, {"id", id}, {"size", bytes}});
}

// QEMU refuses this while a memory device still uses the backend, so the device has to be gone
// first.
void QemuMonitor::RemoveObject(const std::string& id) { qmp_.Execute("object-del", {{"id", id}}); }

void QemuMonitor::AddMemoryDevice(const std::string& id, const std::string& backend) {
    qmp_.Execute("device_add", {{"driver", "pc-dimm"}, {"id", id}, {"memdev", backend}});
}

void QemuMonitor::AddDevice(const nlohmann::json& device) { qmp_.Execute("device_add", device); }
// Only requests the unplug; the guest may let go later, and until then the device's backend stays
// in use.
void QemuMonitor::RemoveDevice(const std::string& id) { qmp_.Execute("device_del", {{"id", id}}); }

nlohmann::json QemuMonitor::ListPeripherals() { return qmp_.Execute("qom-list", {{"path", "/machine/peripheral"}}); }

void QemuMonitor::AddBlockNode(const nlohmann::json& blockdev) { qmp_.Execute("blockdev-add", blockdev); }
void QemuMonitor::RemoveBlockNode(const std::string& node) { qmp_.Execute("blockdev-del", {{"node-name", node}}); }

void QemuMonitor::ChangeMedia(const std::string& device, const std::string& image) {
    qmp_.Execute("blockdev-change-medium",
                 {{"id", device}, {"filename", image}, {"format", "raw"}, {"read-only-mode", "read-only"}});
}

void QemuMonitor::RemoveMedia(const std::string& device) { qmp_.Execute("blockdev-remove-medium", {{"id", device}}); }

void QemuMonitor::AddNetworkBackend(const std::string& id) {
    qmp_.Execute("netdev_add", {{"type", "user"}, {"id", id}});
}
void QemuMonitor::RemoveNetworkBackend(const std::string& id) { qmp_.Execute("netdev_del", {{"id", id}}); }
void QemuMonitor::SetLink(const std::string& adapter, bool up) {
    qmp_.Execute("set_link", {{"name", adapter}, {"up", up}});
}

void QemuMonitor::ScreenDump(const std::filesystem::path& file) {
    qmp_.Execute("screendump", {{"filename", file.string()}});
}

// QEMU gets a duplicate sharing the file offset, which lets RestoreMachine read the load's
// position from its own descriptor. The name must match the later URI: "save" goes with "fd:save".
void QemuMonitor::PassDescriptor(const std::string& name, int descriptor) {
    qmp_.ExecuteWithDescriptor("getfd", {{"fdname", name}}, descriptor);
}

void QemuMonitor::SetMigrationBandwidth(std::uint64_t bytesPerSecond) {
    qmp_.Execute("migrate-set-parameters", {{"max-bandwidth", bytesPerSecond}});
}

void QemuMonitor::Migrate(const std::string& uri) { qmp_.Execute("migrate", {{"uri", uri}}); }
// QEMU accepts this only when started with its incoming side deferred, and only once.
void QemuMonitor::MigrateIncoming(const std::string& uri) { qmp_.Execute("migrate-incoming", {{"uri", uri}}); }
nlohmann::json QemuMonitor::QueryMigration() { return qmp_.Execute("query-migrate"); }

}  // namespace platform::host
