#include "host/compute/qemu/SocketRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <winerror.h>

#include "host/compute/ComputeHostEvents.h"
#include "host/compute/qemu/PipeSockets.h"
#include "kernel/ServiceFailure.h"
#include "kernel/ThreadStart.h"

namespace platform::host {

namespace {

sockaddr_un Address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

int Connect(const std::filesystem::path& path) {
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return -1;
    auto address = Address(path);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return descriptor;
    ::close(descriptor);
    return -1;
}

// Copies what one side sends to the other; false once either side is done.
bool Forward(int from, int to) {
    char buffer[65536];
    ssize_t count = ::read(from, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (count <= 0) return false;
    // A stream socket may take less than it is offered: if 40000 of 65536 bytes go out, the next
    // turn sends the other 25536 from offset 40000. MSG_NOSIGNAL makes a closed peer an error
    // return instead of a SIGPIPE.
    for (ssize_t done = 0; done < count;) {
        ssize_t sent = ::send(to, buffer + done, static_cast<std::size_t>(count - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += sent;
    }
    return true;
}

}  // namespace

SocketRelay::SocketRelay(std::filesystem::path publicPath, std::filesystem::path target, std::vector<uid_t> admitted,
                         std::size_t capacity)
    : publicPath_(std::move(publicPath)),
      reach_(ReachThroughHeldFolder(publicPath_)),
      target_(std::move(target)),
      admitted_(std::move(admitted)),
      capacity_(capacity) {
    struct stat status {};
    if (::lstat(reach_.c_str(), &status) == 0) {
        int probe = S_ISSOCK(status.st_mode) ? Connect(reach_) : -1;
        if (probe >= 0 || !S_ISSOCK(status.st_mode)) {
            if (probe >= 0) ::close(probe);
            throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_PIPE_BUSY),
                                 "The pipe '" + publicPath_.string() + "' is in use by another machine or program.");
        }
        ::unlink(reach_.c_str());  // left behind by a machine that has ended
    }
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = Address(reach_);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
        int error = errno;
        if (listener_ >= 0) ::close(listener_);
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_PIPE_BUSY),
                             "Cannot open the pipe '" + publicPath_.string() + "': " + std::strerror(error) + ".");
    }
    ::chmod(reach_.c_str(), 0600);
    acceptor_ = StartThread("pipe-accept", [this] { AcceptLoop(); });
}

SocketRelay::~SocketRelay() {
    (void)!::write(stop_[1], "x", 1);
    // The acceptor is joined first, so no connection is added after the list is taken. Nobody
    // reads the byte from the pipe, so it stays readable for each polling thread.
    if (acceptor_.joinable()) acceptor_.join();
    std::list<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
    ::unlink(reach_.c_str());
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
}

void SocketRelay::AcceptLoop() {
    for (;;) {
        pollfd entries[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[1].revents) return;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ucred peer{};
        socklen_t size = sizeof peer;
        bool admitted = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                        std::find(admitted_.begin(), admitted_.end(), peer.uid) != admitted_.end();
        if (!admitted) {
            TraceComputeHost("pipe '" + publicPath_.filename().string() + "': refused user " +
                             std::to_string(peer.uid) + ", whom the machine does not admit");
            ::close(client);
            continue;
        }
        std::lock_guard lock(mutex_);
        if (capacity_ && joined_ >= capacity_) {
            TraceComputeHost("pipe '" + publicPath_.filename().string() + "': refused a client, it is busy");
            ::close(client);
            continue;
        }
        ++joined_;
        connections_.push_back(StartThread("pipe-relay", [this, client] { Join(client); }));
    }
}

void SocketRelay::Join(int client) {
    int machine = Connect(ReachThroughHeldFolder(target_));
    while (machine >= 0) {
        pollfd entries[3] = {{client, POLLIN, 0}, {machine, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(entries, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (entries[2].revents) break;
        if (entries[0].revents && !Forward(client, machine)) break;
        if (entries[1].revents && !Forward(machine, client)) break;
    }
    if (machine >= 0) ::close(machine);
    ::close(client);
    std::lock_guard lock(mutex_);
    --joined_;
}

}  // namespace platform::host
