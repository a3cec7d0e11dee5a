// Watching /proc/self/mountinfo: the kernel marks it (POLLPRI|POLLERR) at every change of the
// mount table, until it is read again.
#include "rdp/MountTableWatch.h"
#include "kernel/SwallowedFailure.h"
#include "kernel/ThreadStart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform::rdp {

namespace {

void ReadThrough(int file) {
    char buffer[4096];
    ::lseek(file, 0, SEEK_SET);
    while (::read(file, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

MountTableWatch::MountTableWatch(std::function<void()> changed)
    : changed_(std::move(changed)),
      table_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)),
      stop_(::eventfd(0, EFD_CLOEXEC)) {
    if (!table_ || !stop_) throw std::system_error(errno, std::generic_category(), "cannot watch the mount table");
    ReadThrough(table_.get());
    thread_ = StartThread("mount-watch", [this] { Run(); });
}

MountTableWatch::~MountTableWatch() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void MountTableWatch::Run() {
    for (;;) {
        pollfd watched[2] = {{table_.get(), POLLPRI | POLLERR, 0}, {stop_.get(), POLLIN, 0}};
        int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || watched[1].revents) return;
        if (watched[0].revents & (POLLPRI | POLLERR)) {
            ReadThrough(table_.get());
            try {
                changed_();
            } catch (...) {
                // Whoever is told deals with its own failures; the watch goes on.
                platform::TraceSwallowed("telling of a change of the mount table");
            }
        }
    }
}

}  // namespace platform::rdp
