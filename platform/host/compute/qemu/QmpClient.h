#pragma once
// A QMP connection to QEMU or its storage daemon: one command at a time, answers matched to
// the command, events handed to a handler on the connection's reader thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace platform::host {

class HelperProcess;

// How long a monitor command may take to be answered. QEMU answers from its main loop, which a
// loaded host running TCG guests may keep busy for seconds (a screen dump, a block node opened
// over NBD); a monitor silent for a minute is not coming back.
inline constexpr std::chrono::milliseconds MonitorCommandDeadline = std::chrono::seconds(60);

class QmpClient {
public:
    using EventHandler = std::function<void(const std::string& event, const nlohmann::json& data)>;
    // Connects to the monitor socket of `process` (which is still starting) and leaves
    // negotiation mode; fails once the process ends or after `timeout`.
    QmpClient(const std::string& socketPath, HelperProcess& process, std::chrono::milliseconds timeout,
              std::string faultPrefix, EventHandler events = {});
    ~QmpClient();
    QmpClient(const QmpClient&) = delete;
    QmpClient& operator=(const QmpClient&) = delete;

    // Runs `command` and returns its "return" member; throws ServiceFailure with QEMU's own
    // description when it refuses, and when the connection ends first. The fault name is
    // "<prefix>:<command>" ("qmp:cont", "qemu-storage-daemon:blockdev-add"). A command not
    // answered within `deadline` fails with HCS_E_CONNECTION_TIMEOUT naming it, and the
    // connection counts as lost from then on: a late answer could be taken for the next one's.
    nlohmann::json Execute(const std::string& command, const nlohmann::json& arguments = nlohmann::json::object(),
                           std::chrono::milliseconds deadline = MonitorCommandDeadline);
    // The same, handing `descriptor` over with the command (SCM_RIGHTS), as getfd and add-fd take it.
    nlohmann::json ExecuteWithDescriptor(const std::string& command, const nlohmann::json& arguments, int descriptor,
                                         std::chrono::milliseconds deadline = MonitorCommandDeadline);
    bool Connected();

private:
    nlohmann::json Send(const std::string& command, const nlohmann::json& arguments, int descriptor,
                        std::chrono::milliseconds deadline);
    void ReadLoop();
    void Shutdown();
    int socket_ = -1;
    int wake_[2] = {-1, -1};
    std::string faultPrefix_;
    EventHandler events_;
    std::mutex commandMutex_;  // one command at a time
    std::mutex mutex_;         // guards the reply state below
    std::condition_variable replied_;
    std::optional<nlohmann::json> reply_;
    bool closed_ = false;
    // The command that went unanswered past its deadline, which ended the connection.
    std::string lostAt_;
    std::thread reader_;
};

}  // namespace platform::host
