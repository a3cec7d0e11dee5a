#pragma once
// One ssh connection to the server of a qemu+ssh URI: a ControlMaster that the engine opens and
// closes, and everything that rides on it (libvirt's own connection, socket forwards for the
// screens, remote commands, copies of files). One login for all of them.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/compute/libvirt/SshControl.h"
#include "host/compute/libvirt/SshUri.h"

namespace platform::host {

class HelperProcess;

// A local Unix socket that reaches a socket of the server; the forward ends and the local socket
// goes with this object.
class SshForward {
public:
    SshForward(std::shared_ptr<SshControl> control, std::string localPath, std::string remotePath);
    ~SshForward();
    SshForward(const SshForward&) = delete;
    SshForward& operator=(const SshForward&) = delete;

    const std::string& LocalPath() const noexcept { return localPath_; }
    const std::string& RemotePath() const noexcept { return remotePath_; }

private:
    std::shared_ptr<SshControl> control_;
    std::string localPath_;
    std::string remotePath_;
};

// A long-running command on the server (qemu-storage-daemon, ...). It runs on a terminal of its
// own there, so that the server's side ends it (SIGHUP) when this object or the connection ends.
class SshRemoteProcess {
public:
    SshRemoteProcess(std::shared_ptr<SshControl> control, const std::vector<std::string>& argv);
    ~SshRemoteProcess();
    SshRemoteProcess(const SshRemoteProcess&) = delete;
    SshRemoteProcess& operator=(const SshRemoteProcess&) = delete;

    // False once it has ended (of itself, or with the connection).
    bool Running();
    // "exited with status 1" and the last lines it wrote; empty while it runs.
    std::string ExitDescription();

private:
    std::shared_ptr<SshControl> control_;
    std::unique_ptr<HelperProcess> process_;
};

class SshConnection {
public:
    // Logs in to the server of `uri` (ParseSshUri's rules) and waits, at most `timeout`, until the
    // connection answers. Throws ServiceFailure with ssh's own words when it cannot.
    explicit SshConnection(const std::string& uri, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Ends the connection (and with it every forward and command on it) and reaps the master.
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    const SshUri& Uri() const noexcept { return control_->Uri(); }
    // The URI for virConnectOpen: the same server, with libvirt's ssh started as a client of
    // this connection, so that libvirt makes no login of its own. libvirt's ssh transport runs
    // the program its command= names with its own -p, -l, -T, -e none and the host; this one is
    // a two-line script in the private folder that runs ssh with the connection's configuration
    // (-F), whose ControlPath makes it a client of the master. The URI's other libvirt
    // parameters (mode, socket, netcat, proxy, name, no_tty) are passed on; keyfile and
    // known_hosts are the configuration's already.
    std::string LibvirtUri() const;
    // The master's process id (tests look for what is left of it).
    int MasterPid() const noexcept;
    const std::string& ControlPath() const noexcept { return control_->ControlPath(); }

    // Runs `argv` on the server (every word quoted for its shell) and gives what it printed.
    // Throws ServiceFailure when it fails, with its exit status and what it wrote to errors.
    std::string Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The same, giving the exit status instead of failing on one.
    SshRunResult RunForStatus(const std::vector<std::string>& argv,
                              std::chrono::milliseconds timeout = std::chrono::seconds(60));
    std::unique_ptr<SshRemoteProcess> Start(const std::vector<std::string>& argv);
    // A local socket, in the connection's private folder, for the server's socket `remotePath`,
    // which must exist.
    std::unique_ptr<SshForward> ForwardUnixSocket(const std::string& remotePath);

    // Copies a file whole: the target's name shows only the complete file (a temporary beside
    // it is renamed when the size is checked), on either side.
    void CopyToServer(const std::filesystem::path& local, const std::string& remotePath);
    void CopyFromServer(const std::string& remotePath, const std::filesystem::path& local);

private:
    void RequireConnected() const;
    std::shared_ptr<SshControl> control_;
    // Asked from every thread that uses the connection; reaping it is one thread's at a time.
    mutable std::mutex masterLock_;
    std::unique_ptr<HelperProcess> master_;
};

}  // namespace platform::host
