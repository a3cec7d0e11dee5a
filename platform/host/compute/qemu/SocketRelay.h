#pragma once
// The public socket of a pipe: it admits only the users the document names (by the peer's
// uid) and joins each admitted client to the machine's own socket of that device.
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace platform::host {

class SocketRelay {
public:
    // Listens at `publicPath` (fails with ERROR_PIPE_BUSY when a live socket is there already).
    // With `capacity` (0: any number), a client beyond it is refused at once, as a busy pipe is:
    // the machine's own socket would take it and never serve it.
    SocketRelay(std::filesystem::path publicPath, std::filesystem::path target, std::vector<uid_t> admitted,
                std::size_t capacity = 0);
    // Stops listening, removes the socket and ends the open connections.
    ~SocketRelay();
    SocketRelay(const SocketRelay&) = delete;
    SocketRelay& operator=(const SocketRelay&) = delete;
    const std::filesystem::path& PublicPath() const noexcept { return publicPath_; }

private:
    void AcceptLoop();
    void Join(int client);
    std::filesystem::path publicPath_;  // as the user is told it
    std::filesystem::path reach_;       // the same socket through the folder held since it was checked
    std::filesystem::path target_;
    std::vector<uid_t> admitted_;
    std::size_t capacity_;
    std::size_t joined_ = 0;  // clients served now, under the mutex
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::mutex mutex_;
    std::list<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace platform::host
