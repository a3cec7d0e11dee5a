#pragma once
// Every file the platform writes by name goes through here: the new content is written to a
// fresh file of a unique name beside the target ("NAME.<random>.partial", made with
// O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, so nothing planted at a name is ever written
// through) and then renamed over the target. The writer holds a lock on its temporary until
// the rename, so a temporary nobody holds is one an ended writer left behind.
#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <system_error>

#include "kernel/UniqueFd.h"

namespace platform {

class ReplacementFile {
public:
    // Throws std::system_error with the errno of the failed create.
    explicit ReplacementFile(std::filesystem::path target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    int Descriptor() const noexcept { return file_.get(); }
    const std::filesystem::path& TemporaryPath() const noexcept { return temporary_; }
    // Flushes (unless told not to), gives the file `mode` and renames it over the target.
    // Throws std::system_error; the temporary is gone either way.
    void Commit(bool flush = true, mode_t mode = 0600);

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    UniqueFd file_;
    bool committed_ = false;
};

// A new file that must not exist yet, by the same rule (O_CREAT|O_EXCL|O_NOFOLLOW, 0600):
// the descriptor, or -1 with errno set.
int CreateOwnerOnlyFile(const std::filesystem::path& path, int accessFlags = O_WRONLY);
// Removes what ended writers left beside `target` (temporaries of its name that nobody holds,
// owned by this user); returns how many went.
int RemoveAbandonedTemporariesOf(const std::filesystem::path& target);

}  // namespace platform
