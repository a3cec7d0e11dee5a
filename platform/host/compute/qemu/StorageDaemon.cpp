/*
 * Runs one qemu-storage-daemon process and steers it through its QMP monitor socket. The
 * constructor starts the process and then connects the monitor, which the other methods send their
 * commands through. An export takes two steps, a block node and an NBD export on top of it, both
 * under the same name, and is undone in the reverse order.
 */
#include "host/compute/qemu/StorageDaemon.h"

#include <thread>

#include <winerror.h>

#include "host/compute/qemu/HelperProcess.h"
#include "host/compute/qemu/QemuHost.h"
#include "host/compute/qemu/QmpClient.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

StorageDaemon::StorageDaemon(const std::filesystem::path& folder) : nbdSocket_(folder / "nbd.sock") {
    auto program = RequireProgram("qemu-storage-daemon", "qemu-system-common");
    auto monitor = folder / "qsd-qmp.sock";
    nlohmann::json server = {{"addr", {{"type", "unix"}, {"path", nbdSocket_.string()}}}};
    // With wait=off the daemon does not hold up its start until a client connects to the monitor.
    process_ = std::make_unique<HelperProcess>("qemu-storage-daemon", program,
                                               std::vector<std::string>{"--chardev",
                                                                        "socket,id=monitor,path=" + monitor.string() +
                                                                            ",server=on,wait=off",
                                                                        "--monitor", "chardev=monitor", "--nbd-server",
                                                                        server.dump()},
                                               (folder / "qemu-storage-daemon.log").string());
    // Needs the running process, so it comes second; being declared after process_, it is also
    // destroyed before it.
    monitor_ = std::make_unique<QmpClient>(monitor.string(), *process_, std::chrono::seconds(10),
                                           "qemu-storage-daemon");
}

// Defined here because the header only forward-declares the two types whose unique_ptr members are
// destroyed.
StorageDaemon::~StorageDaemon() = default;

void StorageDaemon::Export(const std::string& name, const std::filesystem::path& image, const std::string& format) {
    try {
        monitor_->Execute("blockdev-add", {{"driver", format},
                                           {"node-name", name},
                                           {"file", {{"driver", "file"}, {"filename", image.string()}}}});
    } catch (const ServiceFailure& failure) {
        // QEMU's refusal is the image's fault; an injected failure keeps its own code.
        throw ServiceFailure(failure.code() == E_FAIL ? HRESULT_FROM_WIN32(ERROR_INVALID_DATA) : failure.code(),
                             "The virtual disk '" + image.string() + "' cannot be opened: " + failure.what());
    }
    try {
        monitor_->Execute("block-export-add",
                          {{"type", "nbd"}, {"id", name}, {"node-name", name}, {"name", name}, {"writable", true}});
    } catch (...) {
        // Takes back the node opened above, so that a failed export does not leave its name
        // occupied.
        monitor_->Execute("blockdev-del", {{"node-name", name}});
        throw;
    }
}

void StorageDaemon::Unexport(const std::string& name) {
    monitor_->Execute("block-export-del", {{"id", name}, {"mode", "hard"}});
    // The export goes away asynchronously; the node can be deleted once it has.
    for (int attempt = 0;; ++attempt) {
        // Any failure counts as not yet deletable. After attempts 0 to 200, which is 201 tries
        // with 200 pauses of 5 ms or about one second, the last failure goes to the caller.
        try {
            monitor_->Execute("blockdev-del", {{"node-name", name}});
            return;
        } catch (const ServiceFailure&) {
            if (attempt >= 200) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

}  // namespace platform::host
