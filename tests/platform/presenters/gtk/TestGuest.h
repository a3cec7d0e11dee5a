#pragma once
// The test guest (tests/guest) running in a QEMU of the test's own, with its screen on a VNC
// and a SPICE socket, until the guest says on COM1 that its pattern is drawn.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace gtk_test {

class TestGuest {
public:
    // Builds the guest into a folder of its own and boots it; Ready() tells whether it came up.
    TestGuest() {
        char pattern[] = "/tmp/kivotos-guest.XXXXXX";
        if (!::mkdtemp(pattern)) return;
        folder_ = pattern;
        std::string build = "bash '" KIVOTOS_SOURCE_DIR "/scripts/build-guest.sh' '" + folder_.string() +
                            "' >/dev/null";
        if (std::system(build.c_str()) != 0) return;
        std::filesystem::copy_file("/usr/share/OVMF/OVMF_VARS_4M.fd", folder_ / "vars.fd");
        Start();
    }
    ~TestGuest() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    TestGuest(const TestGuest&) = delete;
    TestGuest& operator=(const TestGuest&) = delete;

    // True once the guest has drawn its pattern (up to a minute: the machine runs without
    // hardware virtualization).
    bool Ready() const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream serial(folder_ / "com1.log", std::ios::binary);
            std::string text(std::istreambuf_iterator<char>(serial), {});
            if (text.find("KIVOTOS GUEST READY") != std::string::npos) return true;
            if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) != 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string VncSocket() const { return (folder_ / "vnc").string(); }
    std::string SpiceSocket() const { return (folder_ / "spice").string(); }
    // QEMU's own output, with a line for each key the machine is given.
    std::string Log() const { return (folder_ / "qemu.log").string(); }

private:
    void Start() {
        std::string f = folder_.string();
        std::vector<std::string> arguments = {
            "qemu-system-x86_64",
            "-accel",
            "tcg",
            "-machine",
            "q35,pflash0=fw-code,pflash1=fw-vars,smm=off",
            "-m",
            "256M",
            "-smp",
            "1",
            "-nodefaults",
            "-no-user-config",
            "-display",
            "none",
            // Every key the machine is given, on its log: what the guest is typed.
            "-trace",
            "input_event_key_qcode",
            "-blockdev",
            R"({"driver":"file","filename":"/usr/share/OVMF/OVMF_CODE_4M.fd","node-name":"fw-code","read-only":true})",
            "-blockdev",
            R"({"driver":"file","filename":")" + f + R"(/vars.fd","node-name":"fw-vars"})",
            "-chardev",
            "file,id=com1,path=" + f + "/com1.log",
            "-device",
            R"({"driver":"isa-serial","chardev":"com1","index":0})",
            // qxl-vga shows the same picture to VNC and to SPICE.
            "-device",
            R"({"driver":"qxl-vga","id":"video0"})",
            "-vnc",
            "unix:" + f + "/vnc",
            "-spice",
            "unix=on,addr=" + f + "/spice,disable-ticketing=on",
            "-device",
            R"({"driver":"virtio-scsi-pci","id":"scsi0"})",
            "-blockdev",
            R"({"driver":"file","node-name":"disk0-file","filename":")" + f + R"(/guest.raw","read-only":false})",
            "-blockdev",
            R"({"driver":"raw","node-name":"disk0","file":"disk0-file","read-only":false})",
            "-device",
            R"({"driver":"scsi-hd","id":"disk0-dev","drive":"disk0","bus":"scsi0.0","scsi-id":0,"lun":0,"bootindex":0})",
        };
        pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ != 0) return;
        // QEMU goes with the test, however the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        std::string log = f + "/qemu.log";
        std::freopen(log.c_str(), "w", stdout);
        std::freopen(log.c_str(), "w", stderr);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

}  // namespace gtk_test
