#include "host/compute/qemu/RuntimeStateRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <set>
#include <string>

#include "host/compute/ComputeFiles.h"
#include "host/compute/ComputeHostEvents.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

// The host names a working folder by the machine's runtime id, a GUID as text.
bool IsRuntimeIdName(const std::string& name) {
    if (name.size() != 36) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

namespace {

constexpr std::size_t HeaderSize = 32;

// What the engine and its helpers put in a working folder; a temporary of one of them is
// "NAME.<16 hex digits>.partial".
const std::set<std::string>& EngineFileNames() {
    static const std::set<std::string> names{"qmp.sock",
                                             "com0.sock",
                                             "com1.sock",
                                             "vnc.sock",
                                             "spice.sock",
                                             "tpm.sock",
                                             "nbd.sock",
                                             "qsd-qmp.sock",
                                             "vars.fd",
                                             "screen.ppm",
                                             "qemu.log",
                                             "swtpm.log",
                                             "qemu-storage-daemon.log",
                                             "run.json"};
    return names;
}

bool IsEngineFileName(const std::string& name, bool inTpmFolder) {
    if (inTpmFolder) return name.rfind("tpm2-", 0) == 0 || name.rfind("TMP2-", 0) == 0 || name == ".lock";
    if (EngineFileNames().count(name)) return true;
    for (const auto& known : EngineFileNames())
        if (name.size() == known.size() + 25 && name.compare(0, known.size() + 1, known + ".") == 0 &&
            name.compare(name.size() - 8, 8, ".partial") == 0)
            return true;
    return false;
}

// Removes this user's plain files and sockets of the engine's names from the folder; false when
// anything else is left in it.
bool RemoveEngineFiles(int folder, bool inTpmFolder) {
    int listing = ::dup(folder);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0) ::close(listing);
        return false;
    }
    ::rewinddir(entries);
    bool everything = true;
    while (dirent* entry = ::readdir(entries)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != ::geteuid()) {
            everything = false;
            continue;
        }
        if (!inTpmFolder && name == "tpm" && S_ISDIR(status.st_mode)) {
            UniqueFd tpm(::openat(folder, "tpm", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (tpm.get() < 0 || !RemoveEngineFiles(tpm.get(), true) || ::unlinkat(folder, "tpm", AT_REMOVEDIR) != 0)
                everything = false;
            continue;
        }
        bool plain = S_ISREG(status.st_mode) || S_ISSOCK(status.st_mode);
        if (!plain || !IsEngineFileName(name, inTpmFolder) || ::unlinkat(folder, name.c_str(), 0) != 0)
            everything = false;
    }
    ::closedir(entries);
    return everything;
}

void Leave(const std::filesystem::path& folder, const std::string& why) {
    TraceComputeHost("runtime state: the folder '" + folder.string() + "' its record names is left as it is: " + why);
}

}  // namespace

nlohmann::json ReadRuntimeRecord(const std::filesystem::path& path) {
    std::string content = ReadWholeFile(path, "Cannot open the runtime state file");
    if (content.size() <= HeaderSize) return nullptr;
    return nlohmann::json::parse(content.substr(HeaderSize), nullptr, false);
}

void WriteRuntimeRecord(const std::filesystem::path& path, const nlohmann::json& record) {
    std::string content = ReadWholeFile(path, "Cannot open the runtime state file").substr(0, HeaderSize);
    if (!record.is_null()) content += record.dump();
    // Only what runs now: after a crash the next start clears what the record names either way.
    ReplaceFile(path, content, "Cannot write the runtime state file", false);
}

UniqueFd HoldWorkFolder(const std::filesystem::path& folder) {
    UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (held.get() >= 0) ::flock(held.get(), LOCK_EX | LOCK_NB);
    return held;
}

// The record is read from a file anyone who could write the configuration's folder could have
// written: nothing in it is trusted. Only a folder that is exactly one direct child of the work
// folders' folder, named as the host names them, a real folder of this user's that no run holds,
// is cleared, and only of what the engine put there.
namespace {

// The working folder the record names, opened and locked, when it is one to clear: exactly one
// direct child of the work folders' folder, named as the host names them, a real folder of
// this user's that no run holds. Else none, said in the trace.
UniqueFd OpenLeftFolder(const nlohmann::json& record, const std::filesystem::path& workFolders, UniqueFd& parent,
                        std::string& name) {
    if (!record.is_object() || !record.contains("Folder")) return {};
    if (!record["Folder"].is_string()) {
        Leave("(not a text)", "the record's Folder is not a path");
        return {};
    }
    std::filesystem::path folder = record["Folder"].get<std::string>();
    name = folder.filename().string();
    if (folder.parent_path() != workFolders || !IsRuntimeIdName(name)) {
        Leave(folder, "it is not a working folder of this host's machines");
        return {};
    }
    parent = UniqueFd(::open(workFolders.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parent.get() < 0) return {};
    UniqueFd held(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (held.get() < 0) {
        if (errno != ENOENT) Leave(folder, "it is not a folder (or it is a link)");
        return {};
    }
    struct stat status {};
    if (::fstat(held.get(), &status) != 0 || status.st_uid != ::geteuid()) {
        Leave(folder, "it does not belong to this user");
        return {};
    }
    // The run that made it holds a lock on it as long as it lives; its process id proves nothing.
    if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
        Leave(folder, "the run that made it still holds it");
        return {};
    }
    return held;
}

// A plain file of this user's in the folder, read without following a link or waiting on a pipe.
std::optional<std::string> ReadLeftFile(int folder, const char* name) {
    UniqueFd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        return std::nullopt;
    std::string content;
    char buffer[65536];
    for (ssize_t count; (count = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

}  // namespace

GuestStateSections LeftGuestStateOf(const nlohmann::json& record, const std::filesystem::path& workFolders) {
    GuestStateSections left;
    UniqueFd parent;
    std::string name;
    UniqueFd held = OpenLeftFolder(record, workFolders, parent, name);
    if (held.get() < 0) return left;
    if (auto vars = ReadLeftFile(held.get(), "vars.fd")) left["uefi-vars"] = *vars;
    UniqueFd tpm(::openat(held.get(), "tpm", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int listing = tpm.get() >= 0 ? ::dup(tpm.get()) : -1;
    if (DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        while (dirent* entry = ::readdir(entries)) {
            std::string file = entry->d_name;
            // swtpm's own files only: "TMP2-*" is a write it never finished.
            if (file.rfind("tpm2-", 0) != 0 || file.find('/') != std::string::npos) continue;
            if (auto data = ReadLeftFile(tpm.get(), file.c_str())) left["tpm/" + file] = *data;
        }
        ::closedir(entries);
    } else if (listing >= 0) {
        ::close(listing);
    }
    return left;
}

void ClearLeftoversOf(const nlohmann::json& record, const std::filesystem::path& workFolders) {
    UniqueFd parent;
    std::string name;
    UniqueFd held = OpenLeftFolder(record, workFolders, parent, name);
    if (held.get() < 0) return;
    if (!RemoveEngineFiles(held.get(), false) || ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0)
        Leave(record["Folder"].get<std::string>(), "it holds files the engine did not put there");
}

}  // namespace platform::host
