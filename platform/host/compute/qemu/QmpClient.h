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
    // "<prefix>:<command>" ("qmp:cont", "qemu-storage-daemon:blockdev-add").
    nlohmann::json Execute(const std::string& command, const nlohmann::json& arguments = nlohmann::json::object());
    // The same, handing `descriptor` over with the command (SCM_RIGHTS), as getfd and add-fd take it.
    nlohmann::json ExecuteWithDescriptor(const std::string& command, const nlohmann::json& arguments, int descriptor);
    bool Connected();

private:
    nlohmann::json Send(const std::string& command, const nlohmann::json& arguments, int descriptor);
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
    std::thread reader_;
};

}  // namespace platform::host
