/*
 * Keeps, for each machine, the list of files it may open in one JSON state document. Granting and
 * asking both fold the id and resolve the path the same way, so a grant is found again by plain
 * string comparison. The document is read afresh in each call, so nothing is cached between them.
 */
#include "host/compute/ComputeAccessGrants.h"

#include <cerrno>
#include <filesystem>

#include <winerror.h>

#include "host/HostState.h"
#include "host/compute/ComputeFiles.h"
#include "host/compute/ComputeText.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

namespace {

// Accepts a path whose last parts do not exist; if resolving fails, the path is only tidied as
// text, so an error here does not throw.
std::string CanonicalPath(const std::string& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    return error ? std::filesystem::path(path).lexically_normal().string() : canonical.string();
}

}  // namespace

void GrantVmAccess(const std::string& vmId, const std::string& path) {
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        ThrowFileFailure(error && error.value() != ENOENT ? error.value() : ENOENT, path, "Cannot grant access to");
    // A machine opens only plain files: a pipe, socket or device would hold its start or hand
    // the guest what the name never promised.
    if (!std::filesystem::is_regular_file(status))
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                             "Cannot grant access to '" + path + "': it is not a regular file.");
    std::string key = FoldCase(vmId), canonical = CanonicalPath(path);
    // Held from the read to the write: two grants made at once would otherwise each write back
    // their own copy and one would be lost.
    HostStateLock lock;
    auto grants = ReadHostStateFile(AccessGrantsStateFile);
    if (!grants.is_object()) grants = nlohmann::json::object();
    auto& paths = grants[key];
    if (!paths.is_array()) paths = nlohmann::json::array();
    for (const auto& granted : paths)
        if (granted == canonical) return;
    paths.push_back(canonical);
    WriteHostStateFile(AccessGrantsStateFile, grants);
}

bool HasVmAccess(const std::string& vmId, const std::string& path) {
    std::string key = FoldCase(vmId), canonical = CanonicalPath(path);
    HostStateLock lock;
    auto grants = ReadHostStateFile(AccessGrantsStateFile);
    if (!grants.is_object()) return false;
    // Unlike the [] used when granting, find adds no entry for an unknown machine.
    auto found = grants.find(key);
    if (found == grants.end() || !found->is_array()) return false;
    for (const auto& granted : *found)
        if (granted == canonical) return true;
    return false;
}

}  // namespace platform::host
