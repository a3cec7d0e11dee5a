// The host-wide hold on a guest state file, as a claim of the host state named after the file.
#include "host/compute/GuestStateFileHold.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include <winerror.h>

#include "host/HostState.h"
#include "kernel/ServiceFailure.h"
#include "kernel/SwallowedFailure.h"

namespace platform::host {

namespace {

std::string ClaimName(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    std::string key = (error ? path.lexically_normal() : resolved).string();
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: a claim name from any path
    for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    char name[48];
    std::snprintf(name, sizeof name, "guest-state-%016llx.lock", static_cast<unsigned long long>(hash));
    return name;
}

}  // namespace

GuestStateFileHold::GuestStateFileHold(const std::filesystem::path& path) {
    std::string name = ClaimName(path);
    try {
        HostStateLock lock;
        claim_ = std::make_unique<HostStateClaim>(name);
    } catch (const std::system_error& error) {
        if (error.code().value() == EBUSY)
            throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
                                 "The guest state file '" + path.string() +
                                     "' is in use: another running virtual machine holds it.");
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                             "Cannot hold the guest state file '" + path.string() + "': " + error.what() + ".");
    }
}

GuestStateFileHold::~GuestStateFileHold() {
    try {
        HostStateLock lock;
        claim_->Remove();
    } catch (...) {
        // The claim goes with the descriptor all the same; only its empty file stays behind.
        platform::TraceSwallowed("removing the guest state file's claim");
    }
}

}  // namespace platform::host
