// The ssh ControlMaster of a server, and the forwards and commands that ride on it.
#include "host/compute/libvirt/SshConnection.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include <winerror.h>

#include "host/compute/qemu/HelperProcess.h"
#include "kernel/ServiceFailure.h"
#include "kernel/SwallowedFailure.h"

namespace platform::host {

namespace {

constexpr auto ControlTimeout = std::chrono::seconds(10);

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string WithErrors(const std::string& errors) { return errors.empty() ? "" : ": " + errors; }

// Paths on the server as ssh's -L takes them: its ':' separates them.
void RequireForwardablePath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find(':') != std::string::npos ||
        std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < ' '; }))
        throw ServiceFailure(E_INVALIDARG, "The server's socket " + Quoted(path) +
                                               " cannot be forwarded: it must be an absolute path without ':' "
                                               "or control characters.");
}

}  // namespace

SshForward::SshForward(std::shared_ptr<SshControl> control, std::string localPath, std::string remotePath)
    : control_(std::move(control)), localPath_(std::move(localPath)), remotePath_(std::move(remotePath)) {
    auto result = control_->Run({"-O", "forward", "-L", localPath_ + ":" + remotePath_}, {}, ControlTimeout);
    if (result.status != 0) {
        ::unlink(localPath_.c_str());
        throw ServiceFailure(E_FAIL, "Cannot forward the socket " + Quoted(remotePath_) + " of " +
                                         control_->ServerName() + WithErrors(result.errors));
    }
}

SshForward::~SshForward() {
    // With the connection already closed there is no forward left to cancel: only the socket.
    try {
        (void)control_->Run({"-O", "cancel", "-L", localPath_ + ":" + remotePath_}, {}, ControlTimeout);
    } catch (...) {
        TraceSwallowed("cancelling the forward of " + remotePath_);
    }
    ::unlink(localPath_.c_str());
}

SshRemoteProcess::SshRemoteProcess(std::shared_ptr<SshControl> control, const std::vector<std::string>& argv)
    : control_(std::move(control)) {
    // -tt: a terminal on the server, whose hang-up ends the command when the session closes.
    process_ = std::make_unique<HelperProcess>("ssh", control_->SshProgram(), control_->Arguments({"-tt"}, argv),
                                               control_->NewPath("command", ".log"));
}

SshRemoteProcess::~SshRemoteProcess() = default;

bool SshRemoteProcess::Running() { return !process_->WaitForExit(std::chrono::milliseconds(0)); }

std::string SshRemoteProcess::ExitDescription() {
    std::string description = process_->ExitDescription();
    return description.empty() ? description : description + LogTailText(process_->LogTail());
}

SshConnection::SshConnection(const std::string& uri, std::chrono::milliseconds timeout)
    : control_(std::make_shared<SshControl>(ParseSshUri(uri))) {
    const std::string server = control_->ServerName();
    master_ = std::make_unique<HelperProcess>("ssh", control_->SshProgram(),
                                              control_->Arguments({"-M", "-N", "-o", "ControlMaster=yes", "-o",
                                                                   "ControlPersist=no", "-o", "BatchMode=yes", "-o",
                                                                   "StrictHostKeyChecking=yes"}),
                                              control_->NewPath("master", ".log"));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (master_->WaitForExit(std::chrono::milliseconds(0))) {
            std::string said = master_->LogTail();
            throw ServiceFailure(E_FAIL, "Cannot connect to " + server + " with ssh (it " + master_->ExitDescription() +
                                             ")" + (said.empty() ? "." : ": " + said));
        }
        if (control_->Run({"-O", "check"}, {}, ControlTimeout).status == 0) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::string said = master_->LogTail();
            throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                                 "Cannot connect to " + server + " with ssh: no answer within " +
                                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                                     " s" + (said.empty() ? "." : ": " + said));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

SshConnection::~SshConnection() {
    std::lock_guard lock(masterLock_);
    if (!master_->WaitForExit(std::chrono::milliseconds(0))) {
        // Asked to end first, so that the server sees a clean close; killed if it does not.
        try {
            (void)control_->Run({"-O", "exit"}, {}, ControlTimeout);
        } catch (...) {
            TraceSwallowed("closing the ssh connection to " + control_->ServerName());
        }
        master_->WaitForExit(std::chrono::seconds(5));
    }
    master_.reset();
}

int SshConnection::MasterPid() const noexcept { return master_->Pid(); }

void SshConnection::RequireConnected() const {
    // A client whose master has gone would log in anew by itself: the loss is said instead.
    std::lock_guard lock(masterLock_);
    if (master_->WaitForExit(std::chrono::milliseconds(0)))
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE), "The ssh connection to " + control_->ServerName() +
                                                                        " was lost (ssh " + master_->ExitDescription() +
                                                                        ")" + LogTailText(master_->LogTail()));
}

std::string SshConnection::LibvirtUri() const {
    const auto& uri = control_->Uri();
    std::string text = "qemu+ssh://" + (uri.user.empty() ? "" : uri.user + "@") + UriHost(uri) +
                       (uri.port ? ":" + std::to_string(uri.port) : "") + uri.path +
                       "?command=" + UriQueryValue(control_->Folder() + "/ssh");
    bool noTty = false;
    for (const auto& [key, value] : uri.passedOn) {
        text += "&" + key + "=" + UriQueryValue(value);
        noTty = noTty || key == "no_tty";
    }
    // libvirt would otherwise let ssh ask for a password on a terminal the program does not have.
    if (!noTty) text += "&no_tty=1";
    return text;
}

SshRunResult SshConnection::RunForStatus(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    RequireConnected();
    auto result = control_->Run({"-T"}, argv, timeout);
    if (result.status == -1)
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                             "The command " + Quoted(argv.front()) + " on " + control_->ServerName() +
                                 " did not end within " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                                 " s.");
    if (result.status == 255) {
        RequireConnected();
        throw ServiceFailure(E_FAIL, "Cannot run " + Quoted(argv.front()) + " on " + control_->ServerName() +
                                         WithErrors(result.errors));
    }
    return result;
}

std::string SshConnection::Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    auto result = RunForStatus(argv, timeout);
    if (result.status != 0)
        throw ServiceFailure(E_FAIL, "The command " + Quoted(argv.front()) + " failed on " + control_->ServerName() +
                                         " (status " + std::to_string(result.status) + ")" + WithErrors(result.errors));
    return result.output;
}

std::unique_ptr<SshRemoteProcess> SshConnection::Start(const std::vector<std::string>& argv) {
    RequireConnected();
    return std::make_unique<SshRemoteProcess>(control_, argv);
}

std::unique_ptr<SshForward> SshConnection::ForwardUnixSocket(const std::string& remotePath) {
    RequireForwardablePath(remotePath);
    // A forward to nothing would be made all the same, and fail only when the screen connects.
    if (RunForStatus({"test", "-S", remotePath}).status != 0)
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                             "The server " + control_->ServerName() + " has no socket " + Quoted(remotePath) + ".");
    return std::make_unique<SshForward>(control_, control_->NewPath("forward", ".sock"), remotePath);
}

}  // namespace platform::host
