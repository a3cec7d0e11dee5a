#pragma once
// The desktop's sound for a program under test: a PulseAudio server of the test's own, whose
// default output is a null sink (what plays there is recorded from its monitor and measured)
// and whose default input is a steady 440 Hz tone (known samples for the guest to record).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <handleapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>

#include "platform/host/process/ChildProcess.h"

namespace integration {

class HostSoundServer {
public:
    // The server keeps its socket and state in `folder` (made private here).
    explicit HostSoundServer(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        ::chmod(folder_.c_str(), 0700);
        socket_ = (folder_ / "pulse.sock").string();
        server_ = platform::host::StartChildProcess("/usr/bin/pulseaudio",
                                                    {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                                     "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                                                     "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                                                         socket_,
                                                     "--load=module-null-sink sink_name=" + std::string(OutputSink),
                                                     "--load=module-sine-source source_name=" +
                                                         std::string(InputSource) + " frequency=440"},
                                                    OwnEnvironment(), (folder_ / "pulseaudio.log").string());
        ready_ = server_ && WaitForSocket() && Control({"set-default-sink", OutputSink}) &&
                 Control({"set-default-source", InputSource});
    }
    ~HostSoundServer() {
        if (!server_) return;
        ::kill(platform::host::ChildProcessId(server_), SIGTERM);
        WaitForSingleObject(server_, 5000);
        CloseHandle(server_);
    }
    HostSoundServer(const HostSoundServer&) = delete;
    HostSoundServer& operator=(const HostSoundServer&) = delete;

    // False when the server did not come up (its log is pulseaudio.log in the folder).
    bool Ready() const { return ready_; }

    // What a program given these talks to as its desktop's sound server.
    platform::host::EnvironmentChanges ClientEnvironment() const {
        return {{"PULSE_SERVER", "unix:" + socket_}, {"PULSE_RUNTIME_PATH", folder_.string()}};
    }

    // What plays on the output from now until the recording is stopped, as 16-bit mono samples.
    class Recording {
    public:
        Recording(const HostSoundServer& server, std::filesystem::path file) : file_(std::move(file)) {
            process_ = platform::host::StartChildProcess("/usr/bin/parecord",
                                                         {"--device=" + std::string(OutputSink) + ".monitor", "--raw",
                                                          "--format=s16le", "--channels=1", "--rate=48000",
                                                          "--latency-msec=20", file_.string()},
                                                         server.OwnEnvironment());
        }
        ~Recording() { Stop(); }
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;

        // The largest sample's magnitude (0 to 32767) of all recorded; ends the recording.
        int Peak() {
            Stop();
            std::ifstream in(file_, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
            int peak = 0;
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                        static_cast<unsigned char>(bytes[i + 1]) << 8);
                peak = std::max(peak, std::abs(static_cast<int>(sample)));
            }
            return peak;
        }
        bool Started() const { return process_ != nullptr; }

    private:
        void Stop() {
            if (!process_) return;
            ::kill(platform::host::ChildProcessId(process_), SIGINT);
            WaitForSingleObject(process_, 5000);
            CloseHandle(process_);
            process_ = nullptr;
        }
        std::filesystem::path file_;
        HANDLE process_ = nullptr;
    };

    Recording RecordOutput(const std::string& name = "output") const {
        return Recording(*this, folder_ / (name + ".raw"));
    }

    // The stream names of the programs playing to the output or recording from the input now
    // ("sink-inputs" or "source-outputs"): a client that took its channel shows here.
    std::string Streams(const char* kind) const {
        auto file = folder_ / "streams.txt";
        HANDLE process = platform::host::StartChildProcess("/bin/sh",
                                                           {"-c", std::string("exec pactl list short ") + kind +
                                                                      " > '" + file.string() + "'"},
                                                           OwnEnvironment());
        if (!process) return {};
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    static constexpr char OutputSink[] = "kivotos_test_output";
    static constexpr char InputSource[] = "kivotos_test_tone";

private:
    // PulseAudio and its tools keep their files here, never in the real home's.
    platform::host::EnvironmentChanges OwnEnvironment() const {
        auto changes = ClientEnvironment();
        changes.emplace_back("HOME", folder_.string());
        changes.emplace_back("XDG_RUNTIME_DIR", folder_.string());
        changes.emplace_back("XDG_CONFIG_HOME", (folder_ / "config").string());
        return changes;
    }
    bool WaitForSocket() const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            socket_.copy(address.sun_path, sizeof address.sun_path - 1);
            bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (connected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool Control(const std::vector<std::string>& arguments) const {
        HANDLE process = platform::host::StartChildProcess("/usr/bin/pactl", arguments, OwnEnvironment());
        if (!process) return false;
        WaitForSingleObject(process, 5000);
        DWORD code = 1;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return code == 0;
    }

    std::filesystem::path folder_;
    std::string socket_;
    HANDLE server_ = nullptr;
    bool ready_ = false;
};

}  // namespace integration
