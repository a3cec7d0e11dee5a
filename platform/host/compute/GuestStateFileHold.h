#pragma once
// A guest state file belongs to one running machine at a time: two machines on one file would
// share a TPM and lose each other's firmware writes.
#include <filesystem>
#include <memory>

namespace platform::host {

class HostStateClaim;

// Held from the machine's creation until it stops, by every process of the host alike. The
// hold names the file by its resolved path, not its inode: the file is replaced whole each
// time a run writes it back.
class GuestStateFileHold {
public:
    // Throws ServiceFailure (ERROR_SHARING_VIOLATION) naming the file when a machine holds it.
    explicit GuestStateFileHold(const std::filesystem::path& path);
    ~GuestStateFileHold();
    GuestStateFileHold(const GuestStateFileHold&) = delete;
    GuestStateFileHold& operator=(const GuestStateFileHold&) = delete;

private:
    std::unique_ptr<HostStateClaim> claim_;
};

}  // namespace platform::host
