#include "host/compute/qemu/PipeSockets.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <winerror.h>

#include "host/compute/ComputeFailure.h"

namespace platform::host {

namespace {

std::filesystem::path RuntimeFolder(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::filesystem::path(runtime) / name;
    return std::filesystem::path("/tmp") / (name + "-" + std::to_string(::getuid()));
}

// Another user could have made the folder first (in /tmp); a folder that is not ours alone
// would let them reach or replace the sockets.
std::filesystem::path PrivateFolder(const std::string& name) {
    auto folder = RuntimeFolder(name);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw ComputeFailure(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
                             "Cannot create the folder '" + folder.string() + "': " + std::strerror(errno) + ".");
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 077) != 0)
        throw ComputeFailure(E_ACCESSDENIED, "The folder '" + folder.string() +
                                                 "' is not this user's private folder (mode 0700, owned by the user).");
    return folder;
}

}  // namespace

std::filesystem::path PipeSocketFolder() { return PrivateFolder("kivotos-pipes"); }
std::filesystem::path MachineWorkFolders() {
    auto folder = PrivateFolder("kivotos-machines");
    // swtpm's options have no escape for a comma; QEMU's are escaped where they name the folder.
    if (folder.string().find(',') != std::string::npos)
        throw ComputeFailure(E_INVALIDARG, "The folder '" + folder.string() +
                                               "' holds a comma, which the TPM emulator's options cannot carry.");
    return folder;
}

void CheckSocketPathLength(const std::filesystem::path& path) {
    if (path.native().size() >= sizeof(sockaddr_un::sun_path))
        throw ComputeFailure(E_INVALIDARG, "The socket path '" + path.string() + "' is longer than a socket address takes (" +
                                               std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes).");
}

std::filesystem::path PipeSocketPath(const std::string& pipeName) {
    static const std::string prefix = "\\\\.\\pipe\\";
    if (pipeName.size() <= prefix.size() || pipeName.compare(0, prefix.size(), prefix) != 0)
        throw ComputeFailure(E_INVALIDARG, "The pipe name \"" + pipeName + "\" is not of the form \\\\.\\pipe\\NAME.");
    std::string name = pipeName.substr(prefix.size());
    if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        throw ComputeFailure(E_INVALIDARG, "The pipe name \"" + pipeName + "\" names a path, not a pipe.");
    auto path = PipeSocketFolder() / name;
    CheckSocketPathLength(path);
    return path;
}

std::optional<uid_t> UserOfSid(const std::string& sid) {
    static const std::string prefix = "S-1-22-1-";
    if (sid.size() <= prefix.size() || sid.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    uid_t uid = 0;
    for (std::size_t i = prefix.size(); i < sid.size(); ++i) {
        if (sid[i] < '0' || sid[i] > '9' || uid > 100000000) return std::nullopt;
        uid = uid * 10 + static_cast<uid_t>(sid[i] - '0');
    }
    return uid;
}

}  // namespace platform::host
