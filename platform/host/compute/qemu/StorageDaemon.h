#pragma once
// Serves a machine's VHD and VHDX disks from qemu-storage-daemon over NBD on a Unix socket, so
// that QEMU sees them as plain block devices it can migrate (it refuses to save a machine that
// opened a VHD or VHDX itself).
#include <filesystem>
#include <memory>
#include <string>

namespace platform::host {

class HelperProcess;
class QmpClient;

class StorageDaemon {
public:
    // Starts the daemon with its monitor and NBD sockets in `folder`.
    explicit StorageDaemon(const std::filesystem::path& folder);
    ~StorageDaemon();
    StorageDaemon(const StorageDaemon&) = delete;
    StorageDaemon& operator=(const StorageDaemon&) = delete;

    // Opens the image (`format` "vhdx" or "vpc") and exports it as `name`; fails with the
    // daemon's own words for a damaged image.
    void Export(const std::string& name, const std::filesystem::path& image, const std::string& format);
    void Unexport(const std::string& name);
    const std::filesystem::path& NbdSocket() const noexcept { return nbdSocket_; }
    // The daemon itself, watched with the machine: the disks go with it.
    HelperProcess& Process() const noexcept { return *process_; }

private:
    std::filesystem::path nbdSocket_;
    std::unique_ptr<HelperProcess> process_;
    std::unique_ptr<QmpClient> monitor_;
};

}  // namespace platform::host
