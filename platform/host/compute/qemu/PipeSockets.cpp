/*
 * Finds a folder that only this user can enter, keeps it open, and turns pipe names into socket
 * paths inside it. PrivateFolder tries the candidate places in order and remembers the accepted
 * one per folder name in a map guarded by heldMutex. ReachThroughHeldFolder reads the same map, so
 * it rewrites a path only after the folder it lies in has been asked for; until then the path
 * comes back as given.
 */
#include "host/compute/qemu/PipeSockets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <winerror.h>

#include "host/PrivateFolderPlaces.h"
#include "host/compute/ComputeHostEvents.h"
#include "kernel/ServiceFailure.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

namespace {

// The path is kept as it was when checked, for comparing text; the descriptor is what pins the
// actual folder. A descriptor below zero means no place has been accepted.
struct HeldFolder {
    std::filesystem::path path;
    UniqueFd descriptor;
};

std::mutex heldMutex;
std::map<std::string, HeldFolder>& HeldFolders() {
    static std::map<std::string, HeldFolder> folders;
    return folders;
}

// Another user could have made the folder first (in /tmp); a folder that is not ours alone
// would let them reach or replace the sockets, and must not stop the user either: the next place
// is taken. Once checked, the folder is held open and every socket is made through the held
// descriptor: renaming the folder afterwards redirects nothing.
std::filesystem::path PrivateFolder(const std::string& name) {
    auto places = PrivateFolderPlaces(name);
    std::lock_guard lock(heldMutex);
    // The entry is made even if every place is then refused. It then stays without a descriptor,
    // and the next call tries the places again.
    auto& held = HeldFolders()[name];
    struct stat status {};
    // A folder that was removed since (its link count is 0) is made anew.
    if (held.descriptor.get() >= 0 && ::fstat(held.descriptor.get(), &status) == 0 && status.st_nlink > 0 &&
        std::find(places.begin(), places.end(), held.path) != places.end())
        return held.path;
    // Keeps only the last refusal. Its text lacks the opening quote because the final message
    // supplies it.
    std::string refused;
    for (const auto& folder : places) {
        if (!MakePrivateFolder(folder)) {
            refused = folder.string() + "' cannot be made (" + std::strerror(errno) + ")";
            continue;
        }
        UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The checks read the open descriptor, not the path, so the folder judged is the one held.
        // Mode 0700 & 077 is 0 and passes; 0750 & 077 is 050 and is refused.
        if (opened.get() < 0 || ::fstat(opened.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::getuid() || (status.st_mode & 077) != 0) {
            TraceComputeHost("the folder '" + folder.string() +
                             "' is not this user's private folder (another user may have made it); the next "
                             "place is used instead");
            refused = folder.string() + "' is not this user's private folder";
            continue;
        }
        held.path = folder;
        held.descriptor = std::move(opened);
        return folder;
    }
    throw ServiceFailure(E_ACCESSDENIED, "No private folder '" + name + "' can be used: the last place tried, '" +
                                             refused + " (mode 0700, owned by the user).");
}

}  // namespace

std::filesystem::path ReachThroughHeldFolder(const std::filesystem::path& path) {
    std::lock_guard lock(heldMutex);
    for (const auto& [name, held] : HeldFolders()) {
        if (held.descriptor.get() < 0) continue;
        // Compares text only. For a held /a/pipes, /a/pipes/x gives "x" and is rewritten;
        // /a/machines/x gives "../machines/x" and /a/pipes itself gives ".", and both are passed
        // over.
        auto relative = path.lexically_relative(held.path);
        if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") continue;
        return std::filesystem::path("/proc/self/fd/" + std::to_string(held.descriptor.get())) / relative;
    }
    return path;
}

std::filesystem::path PipeSocketFolder() { return PrivateFolder("kivotos-pipes"); }
std::filesystem::path MachineWorkFolders() {
    auto folder = PrivateFolder("kivotos-machines");
    // swtpm's options have no escape for a comma; QEMU's are escaped where they name the folder.
    if (folder.string().find(',') != std::string::npos)
        throw ServiceFailure(E_INVALIDARG, "The folder '" + folder.string() +
                                               "' holds a comma, which the TPM emulator's options cannot carry.");
    return folder;
}

void CheckSocketPathLength(const std::filesystem::path& path) {
    // One byte is left for the terminating zero: with Linux's 108-byte sun_path, 107 bytes pass
    // and 108 fail.
    if (path.native().size() >= sizeof(sockaddr_un::sun_path))
        throw ServiceFailure(E_INVALIDARG, "The socket path '" + path.string() +
                                               "' is longer than a socket address takes (" +
                                               std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes).");
}

std::filesystem::path PipeSocketPath(const std::string& pipeName) {
    static const std::string prefix = "\\\\.\\pipe\\";
    if (pipeName.size() <= prefix.size() || pipeName.compare(0, prefix.size(), prefix) != 0)
        throw ServiceFailure(E_INVALIDARG, "The pipe name \"" + pipeName + "\" is not of the form \\\\.\\pipe\\NAME.");
    std::string name = pipeName.substr(prefix.size());
    // The name becomes a single file name below the folder. A slash or a dot name would lead
    // elsewhere, and a zero byte would cut the path short in system calls.
    if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        throw ServiceFailure(E_INVALIDARG, "The pipe name \"" + pipeName + "\" names a path, not a pipe.");
    auto path = PipeSocketFolder() / name;
    CheckSocketPathLength(path);
    return path;
}

std::optional<uid_t> UserOfSid(const std::string& sid) {
    static const std::string prefix = "S-1-22-1-";
    if (sid.size() <= prefix.size() || sid.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    uid_t uid = 0;
    for (std::size_t i = prefix.size(); i < sid.size(); ++i) {
        // The bound is tested before multiplying: from 100000000 the next digit gives at most
        // 1000000009, which fits 32 bits.
        if (sid[i] < '0' || sid[i] > '9' || uid > 100000000) return std::nullopt;
        uid = uid * 10 + static_cast<uid_t>(sid[i] - '0');
    }
    return uid;
}

}  // namespace platform::host
