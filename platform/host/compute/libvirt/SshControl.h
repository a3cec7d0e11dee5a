#pragma once
// What every ssh run of one connection shares: its private folder (0700, removed with the last
// user), the client configuration in it, the control socket, and how to call ssh with them.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "host/compute/libvirt/SshUri.h"

namespace platform::host {

struct SshRunResult {
    int status = -1;  // the command's exit status; 255 when ssh failed; -1 when it timed out
    std::string output;
    std::string errors;
};

class SshControl {
public:
    // Makes the folder and writes the configuration. Throws ServiceFailure.
    explicit SshControl(SshUri uri);
    ~SshControl();
    SshControl(const SshControl&) = delete;
    SshControl& operator=(const SshControl&) = delete;

    const SshUri& Uri() const noexcept { return uri_; }
    const std::string& Folder() const noexcept { return folder_; }
    const std::string& ControlPath() const noexcept { return controlPath_; }
    const std::string& ConfigPath() const noexcept { return configPath_; }
    const std::string& SshProgram() const noexcept { return ssh_; }
    // "user@host:port" as messages name the server.
    std::string ServerName() const;
    // A fresh name in the folder: "<stem>-<n><suffix>".
    std::string NewPath(const std::string& stem, const std::string& suffix);
    // ssh's arguments: the configuration and the control socket, `options`, then the host.
    std::vector<std::string> Arguments(const std::vector<std::string>& options,
                                       const std::vector<std::string>& remoteCommand = {}) const;
    // Runs ssh with `options` (and a remote command line) to its end.
    SshRunResult Run(const std::vector<std::string>& options, const std::vector<std::string>& remoteCommand,
                     std::chrono::milliseconds timeout);

private:
    SshUri uri_;
    std::string folder_;
    std::string controlPath_;
    std::string configPath_;
    std::string ssh_;
    std::atomic<unsigned> names_{0};
};

// Removes the connection folders in `base` that a process which ended without closing left: this
// user's, private, untouched for a minute, with a control socket nobody answers on. Returns how
// many went.
int RemoveAbandonedSshFolders(const std::string& base);

}  // namespace platform::host
