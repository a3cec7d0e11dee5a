/*
 * Speaks QEMU's line-based JSON monitor protocol over a Unix socket, turning asynchronous traffic
 * into blocking calls. The constructor connects, starts a reader thread, waits for the greeting
 * and negotiates capabilities before any other command can run. The reader splits the stream into
 * lines, hands events to the handler and puts any other object into a single reply slot, where the
 * waiting caller picks it up. Replies are not matched by an id, so correctness rests on having one
 * command outstanding at a time and on giving up the connection after a timeout.
 */
#include "host/compute/qemu/QmpClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include <winerror.h>

#include "host/compute/qemu/HelperProcess.h"
#include "host/compute/qemu/PipeSockets.h"
#include "host/compute/qemu/QemuFaults.h"
#include "kernel/ServiceFailure.h"
#include "kernel/ThreadStart.h"

namespace platform::host {

namespace {

int ConnectUnix(const std::string& path) {
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds into the zeroed address keeps the terminating
    // null.
    std::strncpy(address.sun_path, ReachThroughHeldFolder(path).c_str(), sizeof address.sun_path - 1);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return descriptor;
    ::close(descriptor);
    return -1;
}

// Sends the whole text, going on after partial writes. A `passed` of -1 means no descriptor goes
// along.
bool SendAll(int descriptor, const std::string& text, int passed) {
    std::size_t done = 0;
    while (done < text.size()) {
        iovec part{const_cast<char*>(text.data() + done), text.size() - done};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // The descriptor travels with the first bytes only. If 60 of 100 bytes are taken, the
        // second round sends the other 40 without it; otherwise the peer would receive it twice.
        if (passed >= 0 && done == 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            auto* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &passed, sizeof(int));
        }
        // Without MSG_NOSIGNAL, writing to a monitor that has closed would raise SIGPIPE, which by
        // default ends this process; this way it is an ordinary error.
        ssize_t sent = ::sendmsg(descriptor, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

QmpClient::QmpClient(const std::string& socketPath, HelperProcess& process, std::chrono::milliseconds timeout,
                     std::string faultPrefix, EventHandler events)
    : faultPrefix_(std::move(faultPrefix)), events_(std::move(events)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The socket appears only once the process has got that far. The 1 ms wait for its exit both
    // paces the retries and notices a process that died.
    while ((socket_ = ConnectUnix(socketPath)) < 0) {
        if (process.WaitForExit(std::chrono::milliseconds(1)))
            throw ServiceFailure(HCS_E_TERMINATED_DURING_START, process.Name() + " " + process.ExitDescription() +
                                                                    " while it started: " + process.LogTail());
        if (std::chrono::steady_clock::now() > deadline)
            throw ServiceFailure(HCS_E_CONNECTION_TIMEOUT,
                                 process.Name() + " did not open its monitor socket '" + socketPath + "'.");
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(socket_);
        throw ServiceFailure(E_FAIL, std::string("Cannot watch the monitor: ") + std::strerror(errno) + ".");
    }
    reader_ = StartThread("qmp-reader", [this] { ReadLoop(); });
    // A constructor that throws does not run the destructor, and destroying a thread that is still
    // joinable terminates the program, so the catch block must stop the reader itself.
    try {
        // The greeting comes first; then the capabilities negotiation opens command mode.
        {
            // The greeting carries no "event" member, so ReadLoop files it as a reply. The inner
            // scope releases mutex_ before Execute, since Send locks it again.
            std::unique_lock lock(mutex_);
            if (!replied_.wait_for(lock, timeout, [&] { return reply_ || closed_; }) || closed_)
                throw ServiceFailure(HCS_E_CONNECTION_CLOSED,
                                     process.Name() + " closed its monitor before it greeted: " + process.LogTail());
            reply_.reset();
        }
        Execute("qmp_capabilities");
    } catch (...) {
        Shutdown();
        throw;
    }
}

QmpClient::~QmpClient() { Shutdown(); }

// The order matters: wake the reader, join it, and only then close the descriptors it polls. Each
// one is set to -1 as it closes, so a second call does nothing.
void QmpClient::Shutdown() {
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (reader_.joinable()) reader_.join();
    for (int& descriptor : wake_)
        if (descriptor >= 0) ::close(std::exchange(descriptor, -1));
    if (socket_ >= 0) ::close(std::exchange(socket_, -1));
}

bool QmpClient::Connected() {
    std::lock_guard lock(mutex_);
    return !closed_;
}

void QmpClient::ReadLoop() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        pollfd entries[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (entries[1].revents) break;
        ssize_t count = ::read(socket_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(count));
        // One read may bring several lines or part of one: after "A\nB", A is handled and B stays
        // in the buffer until its newline arrives.
        for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
            // With exceptions off, a malformed line parses to a discarded value, which is not an
            // object and is skipped below.
            auto message = nlohmann::json::parse(buffer.substr(0, end), nullptr, false);
            buffer.erase(0, end + 1);
            if (!message.is_object()) continue;
            if (message.contains("event")) {
                // Called without mutex_ held, but on the only thread that reads replies: a handler
                // that ran a command on this client would block until the deadline.
                if (events_)
                    events_(message["event"].get<std::string>(), message.value("data", nlohmann::json::object()));
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                reply_ = std::move(message);
            }
            replied_.notify_all();
        }
    }
    {
        // However the loop ends, callers must learn of it, or they would wait out their whole
        // deadline.
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    replied_.notify_all();
}

nlohmann::json QmpClient::Execute(const std::string& command, const nlohmann::json& arguments,
                                  std::chrono::milliseconds deadline) {
    ThrowInjectedFault(faultPrefix_ + ":" + command);
    return Send(command, arguments, -1, deadline);
}

nlohmann::json QmpClient::ExecuteWithDescriptor(const std::string& command, const nlohmann::json& arguments,
                                                int descriptor, std::chrono::milliseconds deadline) {
    ThrowInjectedFault(faultPrefix_ + ":" + command);
    return Send(command, arguments, descriptor, deadline);
}

nlohmann::json QmpClient::Send(const std::string& command, const nlohmann::json& arguments, int descriptor,
                               std::chrono::milliseconds deadline) {
    // Held until the reply is taken, so commands from several threads queue up here. The deadline
    // starts only after the command is sent, so time spent queueing does not count.
    std::lock_guard serial(commandMutex_);
    nlohmann::json request = {{"execute", command}};
    if (!arguments.empty()) request["arguments"] = arguments;
    auto closedText = [&] {
        return "The machine's monitor is closed ('" + command + "')" +
               (lostAt_.empty() ? std::string(".") : "; it stopped answering at '" + lostAt_ + "'.");
    };
    {
        std::lock_guard lock(mutex_);
        reply_.reset();
        if (closed_) throw ServiceFailure(HCS_E_CONNECTION_CLOSED, closedText());
    }
    // lostAt_ is written only under commandMutex_, which is held here, so closedText may read it
    // without mutex_.
    if (!SendAll(socket_, request.dump() + "\n", descriptor))
        throw ServiceFailure(HCS_E_CONNECTION_CLOSED, closedText());
    std::unique_lock lock(mutex_);
    if (!replied_.wait_for(lock, deadline, [&] { return reply_ || closed_; })) {
        // Whatever it answers later would be taken for the next command's answer.
        closed_ = true;
        // Later commands name this one in their error. The shutdown below makes the reader's read
        // return 0, which ends its loop, while the descriptor itself stays open until Shutdown
        // closes it.
        lostAt_ = command;
        ::shutdown(socket_, SHUT_RDWR);
        // Fractional seconds keep short deadlines readable: 1500 ms prints as 1.5, and 60000 ms as
        // 60.
        auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(deadline).count();
        std::ostringstream limit;
        limit << seconds;
        throw ServiceFailure(HCS_E_CONNECTION_TIMEOUT, "QEMU did not answer '" + command + "' within " + limit.str() +
                                                           " seconds; its monitor is taken as lost.");
    }
    // The reply is checked rather than closed_, so an answer that arrived just before the
    // connection ended still counts.
    if (!reply_)
        throw ServiceFailure(HCS_E_CONNECTION_CLOSED, "The machine's monitor closed during '" + command + "'.");
    auto reply = std::move(*reply_);
    reply_.reset();
    if (reply.contains("error"))
        throw ServiceFailure(E_FAIL,
                             "QEMU refused '" + command + "': " + reply["error"].value("desc", reply["error"].dump()));
    return reply.value("return", nlohmann::json::object());
}

}  // namespace platform::host
