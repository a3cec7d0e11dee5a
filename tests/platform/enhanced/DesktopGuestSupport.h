#pragma once
// The whole program in the enhanced session with the desktop test guest: Xvfb with openbox for
// the GTK presenter, the guest's disk and a .kvt naming it, a scenario that switches to the
// enhanced session, the program run on the QEMU engine, and the guest's COM1 to ask it what it
// sees (tests/linuxguest/README.md lists the commands).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <handleapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>

#include "../qemu/QemuTestSupport.h"
#include "host/compute/qemu/PipeSockets.h"
#include "platform/host/process/ChildProcess.h"

namespace desktoptest {

using qemutest::json;
using namespace std::chrono_literals;

inline std::string Bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

inline std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Runs a shell command, its standard output the result (standard error dropped).
inline std::string Run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Xvfb on a display number of its own with openbox managing it, as a person's desktop is.
class DesktopDisplay {
public:
    DesktopDisplay() {
        for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
            int number = 4100 + static_cast<int>((::getpid() * 7 + attempt * 131) % 4000);
            if (StartServer(number)) display_ = ":" + std::to_string(number);
        }
        if (display_.empty()) return;
        // The socket is there before the server answers; openbox started against a server
        // that does not answer yet gives up at once. Under a loaded machine (the real-guest
        // tests run beside each other) both take seconds, so openbox is started again when it
        // gave up, until it manages the screen or 60 s have passed.
        for (int attempt = 0; attempt < 600 && OnDisplay("xdpyinfo >/dev/null && echo yes").empty(); ++attempt)
            std::this_thread::sleep_for(100ms);
        manager_ = Spawn({"openbox", "--sm-disable"});
        // openbox owns the screen's manager selection once it manages it.
        for (int attempt = 0; attempt < 600 && !Managed(); ++attempt) {
            if (::waitpid(manager_, nullptr, WNOHANG) == manager_) manager_ = Spawn({"openbox", "--sm-disable"});
            std::this_thread::sleep_for(100ms);
        }
    }
    ~DesktopDisplay() {
        Stop(manager_);
        Stop(server_);  // the clipboard's xclip servers end with their display
    }
    DesktopDisplay(const DesktopDisplay&) = delete;
    DesktopDisplay& operator=(const DesktopDisplay&) = delete;

    const std::string& Name() const { return display_; }
    bool Managed() const { return !display_.empty() && !OnDisplay("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id #' && echo yes").empty(); }

    std::string OnDisplay(const std::string& command) const { return Run("DISPLAY=" + display_ + " " + command); }

    // The host's clipboard as a host program sees it: set with xclip (which stays to serve it)
    // and read back as UTF-8 text.
    void SetClipboard(const std::string& text) const {
        std::ofstream(file_) << text;
        OnDisplay("xclip -selection clipboard -t UTF8_STRING -i '" + file_ + "' >/dev/null");
    }
    std::string Clipboard() const { return OnDisplay("timeout 5 xclip -selection clipboard -t UTF8_STRING -o"); }

    // The top-level window with this title, resized as a person drags its frame.
    bool ResizeWindow(const std::string& title, int width, int height) const {
        auto window = OnDisplay("xdotool search --name '^" + title + "$' | head -n 1");
        if (window.empty()) return false;
        OnDisplay("xdotool windowsize --sync " + window + " " + std::to_string(width) + " " + std::to_string(height));
        return true;
    }

    // A picture of the top-level window with this title, its frame included, saved as a PNG;
    // the helper's complaint when it could not be taken, empty when it was.
    std::string SaveWindow(const std::string& title, const std::string& path) const {
        auto window = OnDisplay("xdotool search --onlyvisible --name '^" + title + "$' | head -n 1");
        if (window.empty()) return "no window '" + title + "' on the screen";
        const std::string saved = "SAVED";
        auto said = OnDisplay("/usr/bin/python3 '" KIVOTOS_SOURCE_DIR "/tests/platform/enhanced/capture-window.py' " +
                              window + " '" + path + "' 2>&1 && echo " + saved);
        if (said.size() >= saved.size() && said.compare(said.size() - saved.size(), saved.size(), saved) == 0) return "";
        return said + " (" + path + ")";
    }

private:
    bool StartServer(int number) {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (::access(socket.c_str(), F_OK) == 0) return false;
        server_ = Spawn({"Xvfb", ":" + std::to_string(number), "-nolisten", "tcp", "-screen", "0", "1600x1200x24"});
        file_ = "/tmp/kivotos-clipboard-" + std::to_string(::getpid()) + "-" + std::to_string(number);
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (::waitpid(server_, nullptr, WNOHANG) == server_) {
                server_ = -1;
                return false;
            }
            if (::access(socket.c_str(), F_OK) == 0) return true;
            std::this_thread::sleep_for(50ms);
        }
        Stop(server_);
        return false;
    }
    pid_t Spawn(std::vector<std::string> words) {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (!display_.empty()) ::setenv("DISPLAY", display_.c_str(), 1);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            std::vector<char*> argv;
            for (auto& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }
    static void Stop(pid_t& pid) {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    pid_t server_ = -1, manager_ = -1;
    std::string display_, file_;
};

// The program on the desktop guest, switched to the enhanced session; `enhanced` holds the
// configuration's EnhancedSession object.
class DesktopGuestProgram : public qemutest::QemuTest {
protected:
    static std::filesystem::path GuestImage() {
        return std::filesystem::path(KIVOTOS_BINARY_DIR) / "desktopguest" / "desktop.vhdx";
    }

    void SetUp() override {
        if (!std::filesystem::exists(GuestImage())) {
            // The build needs root (debootstrap); elsewhere it cannot be there.
            if (::geteuid() != 0) GTEST_SKIP() << "the desktop guest is built as root only";
            FAIL() << GuestImage() << " is missing: cmake --build build --target kivotos_desktop_guest";
        }
        ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
        ASSERT_TRUE(display.Managed()) << "openbox did not start";
        ::signal(SIGPIPE, SIG_IGN);  // a port closed under the test fails the write, not the test
    }

    void TearDown() override {
        if (program_ == nullptr) return;
        // The guest's own power-off ends the machine, and with it the program.
        std::string answer = serial_ ? Ask("poweroff") : "";
        if (WaitForSingleObject(program_, 60000) != WAIT_OBJECT_0) {
            ::kill(platform::host::ChildProcessId(program_), SIGKILL);
            WaitForSingleObject(program_, 10000);
            ADD_FAILURE() << "the program did not end after the guest's power-off (" << answer << ")\n"
                          << (serial_ ? serial_->Recent() : "") << "\n"
                          << Trace();
        }
        CloseHandle(program_);
        program_ = nullptr;
    }

    // Starts the program on the guest, waits for the guest's READY line and for the enhanced
    // session with the agent connected. `more` adds to (or replaces) the configuration's members.
    void Start(const std::string& name, const json& enhanced, const json& more = json::object()) {
        id_ = name + tag;
        auto disk = PrepareGuest(id_, "desktop.vhdx", "desktopguest");
        comPipe_ = "\\\\.\\pipe\\" + id_ + ".ComPort1";
        json machine = {{"Type", "VirtualMachine"},
                        {"Version", 1},
                        {"GuestType", "Linux"},
                        {"Name", id_},
                        {"ProcessorCount", 2},
                        {"MemorySize", 1024},
                        {"GuestStateFile", id_ + ".vmgs"},
                        {"RuntimeStateFile", id_ + ".vmrs"},
                        {"ComPorts", {{"UefiConsole", "ComPort1"}, {"ComPort1", comPipe_}}},
                        {"ScsiDevices", {{{"Type", "VirtualDisk"}, {"Path", disk}}}},
                        {"EnhancedSession", enhanced}};
        machine.update(more);
        auto configuration = PathOf(id_ + ".kvt");
        std::ofstream(configuration, std::ios::binary) << "\xEF\xBB\xBF" << json{{"Kivotos", machine}}.dump();
        std::ofstream(PathOf(id_ + ".scenario")) << "wait-state Running\nwait-session basic\nclick \"" << Title()
                                                 << "\" EnhancedSessionButton\nwait 600000\n";
        errors_ = PathOf(id_ + ".errors");
        platform::host::EnvironmentChanges environment = {{"KIVOTOS_USER_SCENARIO", PathOf(id_ + ".scenario")},
                                                          {"KIVOTOS_HOST_ENGINE", "qemu"},
                                                          {"KIVOTOS_HOST_TRACE", "1"},
                                                          {"KIVOTOS_PRESENTER", "gtk"},
                                                          {"DISPLAY", display.Name()},
                                                          {"WAYLAND_DISPLAY", std::nullopt}};
        environment.insert(environment.end(), programEnvironment.begin(), programEnvironment.end());
        program_ = platform::host::StartChildProcess(std::string(KIVOTOS_BINARY_DIR) + "/apps/kivotos", {configuration},
                                                     environment, errors_);
        ASSERT_NE(program_, nullptr);
        for (int attempt = 0; attempt < 300 && !serial_; ++attempt) {
            auto path = platform::host::PipeSocketPath(comPipe_).string();
            if (std::filesystem::exists(path)) {
                serial_.emplace(path);
                if (!serial_->Connected()) serial_.reset();
            }
            if (!serial_) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(serial_) << "COM1 never appeared\n" << Trace();
        ready_ = serial_->WaitFor("KIVOTOS DESKTOP READY", 180s);
        ASSERT_NE(ready_, "") << "the guest never got ready\n" << serial_->Recent() << "\n" << Trace();
        ASSERT_NE(ready_.find("x=1 agent=1"), std::string::npos) << ready_;
        const std::string opened = "enhanced session of '" + id_ + "' opened";
        for (int attempt = 0; attempt < 600 && Trace().find(opened) == std::string::npos; ++attempt)
            std::this_thread::sleep_for(100ms);
        ASSERT_NE(Trace().find(opened), std::string::npos) << Trace();
        ASSERT_TRUE(Eventually("agent", [](const std::string& a) { return a == "AGENT 1"; }, 60s))
            << Ask("log vdagentd") << "\n" << Trace();
    }

    std::string Title() const { return id_ + " - Kivotos"; }

    // One command to the guest and its answer line, empty when none came in time.
    std::string Ask(const std::string& command, std::chrono::seconds timeout = 30s) {
        if (!serial_) return {};
        serial_->Send(command);
        auto line = serial_->WaitFor(AnswerOf(command), timeout);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        return line;
    }

    // Asks until the answer satisfies `good` or the time is up; the last answer is kept.
    bool Eventually(const std::string& command, const std::function<bool(const std::string&)>& good,
                    std::chrono::seconds limit = 30s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            last = Ask(command);
            if (good(last)) return true;
            std::this_thread::sleep_for(500ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // True when, for the whole of `span`, every answer satisfies `good`.
    bool Throughout(const std::string& command, const std::function<bool(const std::string&)>& good,
                    std::chrono::seconds span) {
        auto deadline = std::chrono::steady_clock::now() + span;
        do {
            last = Ask(command);
            if (!good(last)) return false;
            std::this_thread::sleep_for(500ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return true;
    }

    std::string Trace() const { return Bytes(errors_); }

    DesktopDisplay display;
    std::string last;
    // More of the program's environment, for what a test puts on the desktop's side (its sound
    // server, a smart card).
    platform::host::EnvironmentChanges programEnvironment;

private:
    // The word the guest's answer to a command starts with.
    static std::string AnswerOf(const std::string& command) {
        static const std::pair<const char*, const char*> special[] = {
            {"clip-get", "CLIP "}, {"webdav-list", "WEBDAV "}, {"play", "PLAY"}, {"record", "PEAK "}};
        std::string word = command.substr(0, command.find(' ')), answer;
        for (const auto& [name, start] : special)
            if (word == name) return start;
        for (char c : word)
            if (c != '-') answer += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return answer + " ";
    }

    std::string id_, comPipe_, errors_, ready_;
    HANDLE program_ = nullptr;
    std::optional<qemutest::SerialPort> serial_;
};

}  // namespace desktoptest
