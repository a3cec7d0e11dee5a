// The shared folder, configuration and calling convention of one ssh connection.
#include "host/compute/libvirt/SshControl.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <winerror.h>

#include "host/compute/ComputeFiles.h"
#include "host/compute/libvirt/SshClientConfig.h"
#include "host/compute/libvirt/SshCommandProcess.h"
#include "host/compute/libvirt/SshRemoteShell.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

namespace {

// ssh expands %-tokens and '~' in the control path, and a Unix socket's path has room for 107
// bytes: the folder is one whose name needs no escaping and leaves room for the sockets in it.
bool IsPlainShortFolder(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.size() > 60) return false;
    return std::all_of(path.begin(), path.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-'; });
}

// The user's own runtime folder when it is private and plain, else the system's temporary one.
std::string BaseFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime && IsPlainShortFolder(runtime) && ::lstat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && (info.st_mode & 077) == 0)
        return runtime;
    return "/tmp";
}

std::string FindSsh() {
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/') continue;
        std::string candidate = folder + "/ssh";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                         "The ssh client (ssh, Debian's openssh-client) is not installed: a machine on a server is "
                         "reached through it.");
}

std::string HomeFolder() {
    // ssh reads '~' from the account database, not from $HOME: so does its configuration here.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) return entry->pw_dir;
    throw ServiceFailure(E_FAIL, "The home folder of this user is not known, where ssh keeps its known hosts.");
}

constexpr char FolderPrefix[] = "kivotos-ssh-";

bool SomeoneAnswersOn(const std::string& socketPath) {
    sockaddr_un address{};
    if (socketPath.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return true;  // cannot tell: kept
    bool answers = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return answers;
}

}  // namespace

int RemoveAbandonedSshFolders(const std::string& base) {
    DIR* entries = ::opendir(base.c_str());
    if (!entries) return 0;
    int removed = 0;
    const std::time_t now = std::time(nullptr);
    while (dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.compare(0, sizeof FolderPrefix - 1, FolderPrefix) != 0) continue;
        const std::string folder = base + "/" + name;
        struct stat info {};
        // A folder being set up or in use changes (its logs) or answers on its control socket.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
            (info.st_mode & 077) != 0 || now - info.st_mtime < 60 || SomeoneAnswersOn(folder + "/control"))
            continue;
        std::error_code error;
        if (std::filesystem::remove_all(folder, error) > 0 && !error) ++removed;
    }
    ::closedir(entries);
    return removed;
}

SshControl::SshControl(SshUri uri) : uri_(std::move(uri)), ssh_(FindSsh()) {
    std::string home = uri_.knownHosts.empty() ? HomeFolder() : std::string();
    std::string base = BaseFolder();
    RemoveAbandonedSshFolders(base);
    std::string pattern = base + "/kivotos-ssh-XXXXXX";
    // mkdtemp makes it 0700, of this user, under a name nobody else could have made first.
    if (!::mkdtemp(pattern.data()))
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                             "Cannot make a private folder for the ssh connection in '" + base +
                                 "': " + std::strerror(errno) + ".");
    folder_ = pattern;
    controlPath_ = folder_ + "/control";
    configPath_ = folder_ + "/config";
    try {
        CreateNewFile(configPath_, SshClientConfig(uri_, controlPath_, home), "Cannot write the ssh configuration");
        // libvirt starts ssh by itself, by the program its URI names: this one, with the same
        // configuration, which reaches the server through the connection's control socket.
        std::string wrapper = folder_ + "/ssh";
        CreateNewFile(wrapper,
                      "#!/bin/sh\nexec " + QuoteForRemoteShell(ssh_) + " -F " + QuoteForRemoteShell(configPath_) +
                          " \"$@\"\n",
                      "Cannot write the ssh program for libvirt");
        if (::chmod(wrapper.c_str(), 0700) != 0)
            ThrowFileFailure(errno, wrapper, "Cannot make the ssh program runnable");
    } catch (...) {
        std::error_code ignored;  // the folder is new and ours: what it holds goes with it
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

SshControl::~SshControl() {
    std::error_code ignored;  // nothing in it outlives the connection; a leftover is only a name in /tmp
    std::filesystem::remove_all(folder_, ignored);
}

std::string SshControl::ServerName() const {
    std::string name = uri_.user.empty() ? UriHost(uri_) : uri_.user + "@" + UriHost(uri_);
    return uri_.port ? name + ":" + std::to_string(uri_.port) : name;
}

std::string SshControl::NewPath(const std::string& stem, const std::string& suffix) {
    return folder_ + "/" + stem + "-" + std::to_string(++names_) + suffix;
}

std::vector<std::string> SshControl::Arguments(const std::vector<std::string>& options,
                                               const std::vector<std::string>& remoteCommand) const {
    std::vector<std::string> arguments{"-F", configPath_, "-S", controlPath_};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("--");
    arguments.push_back(uri_.host);
    if (!remoteCommand.empty()) arguments.push_back(RemoteCommandLine(remoteCommand));
    return arguments;
}

SshRunResult SshControl::Run(const std::vector<std::string>& options, const std::vector<std::string>& remoteCommand,
                             std::chrono::milliseconds timeout) {
    auto started = std::chrono::steady_clock::now();
    SshCommandProcess process(ssh_, Arguments(options, remoteCommand), NewPath("errors", ".log"));
    SshRunResult result;
    bool ended = process.ReadOutputToEnd(result.output, timeout);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout -
                                                                      (std::chrono::steady_clock::now() - started));
    result.status = process.Wait(ended ? std::max(left, std::chrono::milliseconds(1)) : std::chrono::milliseconds(0));
    result.errors = process.Errors();
    return result;
}

}  // namespace platform::host
