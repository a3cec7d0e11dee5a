#pragma once
// Tells when the mount table changes (a volume mounted or unmounted), from a thread of its own,
// until it is destroyed.
#include <functional>
#include <thread>

#include "kernel/UniqueFd.h"

namespace platform::rdp {

class MountTableWatch {
public:
    // `changed` runs on the watch's thread. Throws std::system_error when the table cannot be
    // watched.
    explicit MountTableWatch(std::function<void()> changed);
    ~MountTableWatch();
    MountTableWatch(const MountTableWatch&) = delete;
    MountTableWatch& operator=(const MountTableWatch&) = delete;

private:
    void Run();
    std::function<void()> changed_;
    UniqueFd table_;
    UniqueFd stop_;
    std::thread thread_;
};

}  // namespace platform::rdp
