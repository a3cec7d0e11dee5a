// The enhanced session's sound, both ways, and smart cards with the desktop test guest
// (tests/linuxguest/desktop): the whole program on its GTK screen, under openbox on an X server
// of the test's own, with a sound server and a software smart card of the test's own on the
// desktop's side, and the guest's answers on COM1.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <handleapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>

#include "QemuTestSupport.h"
#include "host/compute/qemu/PipeSockets.h"
#include "integration/HostSoftwareSmartCard.h"
#include "integration/HostSoundServer.h"
#include "platform/testing/ChildProcess.h"

namespace qemutest {
namespace {

// Under TCG on a busy machine the desktop guest's boot (X and its agents included) takes a while.
constexpr auto BootTime = std::chrono::seconds(240);
constexpr auto SessionTime = std::chrono::seconds(90);
// The guest's tone and the desktop's input tone are both about half of full scale; what is silent
// stays at 0, and anything a null sink or an idle capture picks up stays far below this.
constexpr long Audible = 2000;

// A child process of the test's own (the X server, the window manager), ended with the test.
class Helper {
public:
    Helper(std::vector<std::string> arguments, const std::string& display = {}) {
        pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ != 0) return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ~Helper() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// Xvfb on a free display number, and openbox managing it.
class Desktop {
public:
    Desktop() {
        for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
            int number = 4200 + static_cast<int>((::getpid() * 7 + attempt * 131) % 1500);
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            if (::access(socket.c_str(), F_OK) == 0) continue;
            auto server = std::make_unique<Helper>(std::vector<std::string>{"Xvfb", ":" + std::to_string(number),
                                                                            "-nolisten", "tcp", "-screen", "0",
                                                                            "1600x1000x24"});
            for (int wait = 0; wait < 400 && server->Running() && ::access(socket.c_str(), F_OK) != 0; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            if (::access(socket.c_str(), F_OK) != 0) continue;
            server_ = std::move(server);
            display_ = ":" + std::to_string(number);
        }
        if (!display_.empty())
            manager_ = std::make_unique<Helper>(std::vector<std::string>{"openbox", "--sm-disable"}, display_);
    }
    const std::string& Display() const { return display_; }

private:
    std::unique_ptr<Helper> server_, manager_;
    std::string display_;
};

std::string Ask(SerialPort& serial, const std::string& command, const std::string& prefix,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    serial.Send(command);
    auto line = serial.WaitFor(prefix, timeout);
    if (line.empty()) return "(no answer)";
    line = line.substr(line.find(prefix) + prefix.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::string AskUntil(SerialPort& serial, const std::string& command, const std::string& prefix,
                     const std::function<bool(const std::string&)>& done, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto answer = Ask(serial, command, prefix);
        if (done(answer) || std::chrono::steady_clock::now() > deadline) return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

long Number(const std::string& text) {
    return text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ? -1 : std::stol(text);
}

class EnhancedSessionMediaGuest : public QemuTest {
protected:
    // One program with the desktop guest, its enhanced-session settings as given, shown on the
    // test's desktop, with a sound server of its own; in the enhanced session once started.
    struct Run {
        std::string name, pipe, errors;
        std::unique_ptr<integration::HostSoundServer> sound;
        HANDLE process = nullptr;
        std::unique_ptr<SerialPort> serial;
        ~Run() {
            if (!process) return;
            if (serial) serial->Send("poweroff");
            if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) {
                ::kill(platform::host::ChildProcessId(process), SIGKILL);
                WaitForSingleObject(process, INFINITE);
            }
            CloseHandle(process);
        }
        std::string Errors() const {
            std::ifstream in(errors);
            return std::string((std::istreambuf_iterator<char>(in)), {});
        }
    };

    void Start(Run& run, const std::string& name, const json& enhancedSession, const Desktop& desktop,
               const platform::host::EnvironmentChanges& extra) {
        run.name = name + tag;
        run.pipe = "\\\\.\\pipe\\" + run.name + ".ComPort1";
        run.errors = PathOf(run.name + ".errors");
        run.sound = std::make_unique<integration::HostSoundServer>(folder / (run.name + ".sound"));
        ASSERT_TRUE(run.sound->Ready()) << "PulseAudio did not start";
        auto disk = PrepareGuest(run.name, "desktop.vhdx", "desktopguest");
        json config = {{"Kivotos",
                        {{"Type", "VirtualMachine"},
                         {"Version", 1},
                         {"GuestType", "Linux"},
                         {"Name", run.name},
                         {"ProcessorCount", 2},
                         {"MemorySize", 1024},
                         {"ComPorts", {{"ComPort1", run.pipe}}},
                         {"EnhancedSession", enhancedSession},
                         {"ScsiDevices", {{{"Type", "VirtualDisk"}, {"Path", disk}}}}}}};
        auto configuration = PathOf(run.name + ".kvt");
        std::ofstream(configuration, std::ios::binary) << "\xEF\xBB\xBF" << config.dump(2);
        auto scenario = PathOf(run.name + ".scenario");
        std::ofstream(scenario) << "wait-state Running\nclick \"" << run.name << " - Kivotos\" EnhancedSessionButton\n";
        platform::host::EnvironmentChanges environment = {{"KIVOTOS_USER_SCENARIO", scenario},
                                                          {"KIVOTOS_HOST_ENGINE", "qemu"},
                                                          {"KIVOTOS_PRESENTER", std::nullopt},
                                                          {"DISPLAY", desktop.Display()},
                                                          {"WAYLAND_DISPLAY", std::nullopt}};
        for (auto& change : run.sound->ClientEnvironment()) environment.push_back(change);
        for (auto& change : extra) environment.push_back(change);
        run.process = platform::host::StartChildProcess(std::string(KIVOTOS_BINARY_DIR) + "/apps/kivotos",
                                                        {configuration}, environment, run.errors);
        ASSERT_NE(run.process, nullptr);
    }

    // COM1 once the program has made its pipe, and the guest up with its agent talking to the
    // enhanced session's client.
    void Connect(Run& run) {
        auto socket = platform::host::PipeSocketPath(run.pipe).string();
        for (int attempt = 0; attempt < 1200; ++attempt) {
            run.serial = std::make_unique<SerialPort>(socket);
            if (run.serial->Connected()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(run.serial->Connected()) << run.Errors();
        ASSERT_NE(run.serial->WaitFor("KIVOTOS DESKTOP READY", BootTime), "")
            << "the guest never came up; its COM1 ended with: " << run.serial->Recent() << "\n"
            << run.Errors();
        EXPECT_EQ(AskUntil(
                      *run.serial, "agent", "AGENT ", [](const std::string& a) { return a == "1"; }, SessionTime),
                  "1")
            << "the enhanced session did not reach the guest's agent\n"
            << run.Errors();
    }

    // The loudest of what the desktop's output heard while the guest played its tone.
    static long PlaybackPeak(Run& run) {
        auto recording = run.sound->RecordOutput(run.name + ".output");
        EXPECT_TRUE(recording.Started());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        run.serial->Send("play");
        // PLAYED once the guest's player has gone through the whole tone: it is never held up,
        // whether or not a client takes the sound.
        EXPECT_NE(run.serial->WaitFor("PLAY", std::chrono::seconds(60)).find("PLAYED"), std::string::npos)
            << "the guest could not play";
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return recording.Peak();
    }
};

// Both machines run side by side, one with every setting of this test on and one with them off.
TEST_F(EnhancedSessionMediaGuest, SoundPlaysAndRecordsAndTheSmartCardArrivesOnlyAsTheSettingsSay) {
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(KIVOTOS_BINARY_DIR) / "desktopguest/desktop.vhdx"))
        << "the desktop guest is built by the kivotos_desktop_guest target";
    Desktop desktop;
    ASSERT_FALSE(desktop.Display().empty()) << "Xvfb did not start";
    integration::HostSoftwareSmartCard card(folder / "card");
    ASSERT_TRUE(card.Ready()) << "certutil (libnss3-tools) could not make the card's database";

    Run on, off;
    Start(on, "MediaOn", {{"RedirectAudioCapture", true}, {"RedirectSmartCards", true}}, desktop,
          card.ProgramEnvironment());
    Start(off, "MediaOff", {{"RedirectAudio", false}}, desktop, card.ProgramEnvironment());
    if (HasFailure()) return;
    Connect(on);
    Connect(off);
    if (HasFailure()) return;

    {
        SCOPED_TRACE("RedirectAudio");
        // The first tone may come while the desktop's sound stream is still opening: asked again.
        long peak = 0;
        for (int attempt = 0; attempt < 3 && peak < Audible; ++attempt) peak = PlaybackPeak(on);
        EXPECT_GE(peak, Audible) << "the guest's tone did not reach the desktop";
        EXPECT_EQ(PlaybackPeak(off), 0) << "audio mode 2 played the guest's sound here";
    }
    {
        SCOPED_TRACE("RedirectAudioCapture");
        long heard = 0;
        for (int attempt = 0; attempt < 3 && heard < Audible; ++attempt)
            heard = Number(Ask(*on.serial, "record 3", "PEAK ", std::chrono::seconds(60)));
        EXPECT_GE(heard, Audible) << "the desktop's input did not reach the guest";
        EXPECT_EQ(Number(Ask(*off.serial, "record 3", "PEAK ", std::chrono::seconds(60))), 0)
            << "the guest recorded from here with capture off";
    }
    {
        SCOPED_TRACE("RedirectSmartCards");
        EXPECT_EQ(AskUntil(
                      *on.serial, "pcsc", "PCSC ",
                      [](const std::string& answer) { return answer == "reader=1 card=1"; }, SessionTime),
                  "reader=1 card=1");
        // The reader is the machine's own, there in every session; its card comes only from here.
        EXPECT_EQ(Ask(*off.serial, "pcsc", "PCSC "), "reader=1 card=0");
    }
}

}  // namespace
}  // namespace qemutest
