// The monitor connection's deadline, against a stand-in monitor that answers what it is asked
// except the commands it is told to leave unanswered (as a QEMU whose main loop is stuck).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <winerror.h>

#include "FilesTemporaryFolder.h"
#include "host/compute/qemu/HelperProcess.h"
#include "host/compute/qemu/QmpClient.h"
#include "kernel/ServiceFailure.h"

namespace {

using namespace platform::host;
using platform::ServiceFailure;

// Greets, then answers each command by name: "stop" never, "quit" after `late` seconds.
constexpr char StandInMonitor[] = R"(
import json, os, socket, sys, time
path, late = sys.argv[1], float(sys.argv[2])
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path + ".tmp"); server.listen(1); os.rename(path + ".tmp", path)
peer, _ = server.accept()
peer.sendall(b'{"QMP": {"version": {}, "capabilities": []}}\n')
for line in peer.makefile():
    command = json.loads(line)["execute"]
    if command == "stop":
        continue
    if command == "quit":
        time.sleep(late)
    peer.sendall((json.dumps({"return": {"answered": command}}) + "\n").encode())
)";

class QmpDeadline : public testing::Test {
protected:
    void SetUp() override {
        monitor_ = std::make_unique<HelperProcess>("qemu", "/usr/bin/python3",
                                                   std::vector<std::string>{"-c", StandInMonitor, socket_.string(),
                                                                            "0.5"},
                                                   (folder_.path() / "monitor.log").string());
        client_ = std::make_unique<QmpClient>(socket_.string(), *monitor_, std::chrono::seconds(30), "qmp");
    }
    TemporaryFolder folder_;
    std::filesystem::path socket_ = folder_.path() / "qmp.sock";
    std::unique_ptr<HelperProcess> monitor_;
    std::unique_ptr<QmpClient> client_;
};

HRESULT CodeOf(const std::function<void()>& call, std::string& message) {
    try {
        call();
    } catch (const ServiceFailure& failure) {
        message = failure.what();
        return failure.code();
    }
    return S_OK;
}

TEST_F(QmpDeadline, AnUnansweredCommandFailsByNameAndTheMonitorCountsAsLost) {
    EXPECT_EQ(client_->Execute("query-status")["answered"], "query-status");
    std::string message;
    EXPECT_EQ(CodeOf([&] { client_->Execute("stop", {}, std::chrono::milliseconds(200)); }, message),
              HCS_E_CONNECTION_TIMEOUT);
    EXPECT_NE(message.find("'stop'"), std::string::npos) << message;
    EXPECT_FALSE(client_->Connected());
    EXPECT_EQ(CodeOf([&] { client_->Execute("query-status"); }, message), HCS_E_CONNECTION_CLOSED);
    EXPECT_NE(message.find("stopped answering at 'stop'"), std::string::npos) << message;
}

// An answer that comes after its deadline must not be taken for the next command's.
TEST_F(QmpDeadline, ALateAnswerIsNeverTakenForTheNextCommands) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { client_->Execute("quit", {}, std::chrono::milliseconds(100)); }, message),
              HCS_E_CONNECTION_TIMEOUT);
    // Past the moment the late answer arrives, so that the next command could meet it.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(CodeOf([&] { client_->Execute("query-status"); }, message), HCS_E_CONNECTION_CLOSED) << message;
}

}  // namespace
