#pragma once
// What a host keeps system-wide (compute system ids in use, network endpoints, access grants)
// lives in a per-user folder shared by every process of the host, guarded by a file lock.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::host {

// $KIVOTOS_HOST_STATE when set, else $XDG_RUNTIME_DIR/kivotos-host, else
// /tmp/kivotos-host-<uid>. Created (mode 0700) on first use. Read at every call, so that a
// test can point the host at a folder of its own.
std::filesystem::path HostStateFolder();

// Holds the host-wide lock for its lifetime (blocks until it is free).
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
// Replaces the file atomically. Call under the lock. Throws std::system_error on failure.
void WriteHostStateFile(const std::string& name, const nlohmann::json& value);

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
