#pragma once
// What a host keeps system-wide (compute system ids in use, network endpoints, access grants)
// lives in a per-user folder shared by every process of the host, guarded by a file lock.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

namespace platform::host {

// $KIVOTOS_HOST_STATE when set, else $XDG_RUNTIME_DIR/kivotos-host, else
// /tmp/kivotos-host-<uid>. Created (mode 0700) on first use. Read at every call, so that a
// test can point the host at a folder of its own. Another user could have made the folder
// first: it is used only when it is a folder (not a link) of this user's that grants nobody
// else anything; otherwise this throws HostStateFolderRefused. The /tmp name anyone can take
// first, so when it is not the user's, <home>/.cache/kivotos/kivotos-host is used instead.
std::filesystem::path HostStateFolder();

class HostStateFolderRefused : public std::system_error {
public:
    HostStateFolderRefused(int error, const std::string& message)
        : std::system_error(error, std::generic_category(), message), message_(message) {}
    // What is wrong with the folder, without the text of the code.
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Holds the host-wide lock for its lifetime (blocks until it is free). Not re-entrant.
class HostStateLock {
public:
    HostStateLock();
    ~HostStateLock();
    HostStateLock(const HostStateLock&) = delete;
    HostStateLock& operator=(const HostStateLock&) = delete;

private:
    int descriptor_ = -1;
};

// A JSON file of the host state by name; missing or unreadable gives null. Call under the lock.
nlohmann::json ReadHostStateFile(const std::string& name);
// Replaces the file atomically, owner-only. Call under the lock. Throws std::system_error.
void WriteHostStateFile(const std::string& name, const nlohmann::json& value);

// Proof that a process is still there: a file of the host state that the process keeps
// locked while it lives (the kernel drops the lock when the process ends, however it ends). A
// number in a file, such as a pid, proves nothing: anyone can write it, and pids come back.
// Names are plain file names ([A-Za-z0-9._-], not starting with a dot).
class HostStateClaim {
public:
    // Creates and locks the file. Call under the lock. Throws std::system_error.
    explicit HostStateClaim(std::string name);
    // Releases the claim; its file stays until Remove or RemoveStaleHostStateClaim.
    ~HostStateClaim();
    HostStateClaim(const HostStateClaim&) = delete;
    HostStateClaim& operator=(const HostStateClaim&) = delete;
    const std::string& name() const { return name_; }
    // Deletes the file and releases the claim. Call under the lock.
    void Remove() noexcept;

private:
    std::filesystem::path folder_;
    std::string name_;
    int descriptor_ = -1;
};

// Whether some live process (this one included) holds the claim. False for a name that is
// not a claim name. Call under the lock.
bool IsHostStateClaimHeld(const std::string& name);
// Deletes the claim's file unless a process holds it. Call under the lock.
void RemoveStaleHostStateClaim(const std::string& name);
// This process's claim in the current host state folder, made on first use and held until the
// process ends. Call under the lock.
std::string ProcessHostStateClaim();

// For tests: a fresh, empty host of its own for the lifetime of the object.
class ScopedHostStateFolder {
public:
    ScopedHostStateFolder();
    ~ScopedHostStateFolder();
    ScopedHostStateFolder(const ScopedHostStateFolder&) = delete;
    ScopedHostStateFolder& operator=(const ScopedHostStateFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace platform::host
