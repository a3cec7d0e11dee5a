// The enhanced session's screen hands QEMU's USB redirection ports exactly the devices it is
// told to, with spice-gtk's emulated CD drive standing in for a device on a host without one.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "GtkTestSupport.h"
#include "presenters/gtk/GuestScreen.h"
#include "rdp/HostUsbDevices.h"
#include "rdp/ScreenSource.h"

namespace {

using namespace gtk_test;
namespace fs = std::filesystem;

// A machine with nothing to boot but a SPICE socket, a USB 3 controller with two redirection
// ports and a monitor to ask what is plugged into them.
class UsbMachine {
public:
    // A failed step returns early and leaves pid_ at -1: the destructor then has no process to
    // stop, and Ready() runs out of attempts and says false.
    UsbMachine() {
        char pattern[] = "/tmp/kivotos-usb.XXXXXX";
        if (!::mkdtemp(pattern)) return;
        folder_ = pattern;
        fs::create_directory(folder_ / "image");
        std::ofstream(folder_ / "image" / "readme.txt") << "the image's file\n";
        // The image is written beside the "image" folder, not into it, so it does not become part
        // of its own contents. The exit status alone decides whether the machine is started, as
        // the tool's output is discarded.
        std::string image = "xorriso -as mkisofs -V KIVOTOS_LABEL -o '" + Image() + "' '" +
                            (folder_ / "image").string() + "' >/dev/null 2>&1";
        if (std::system(image.c_str()) != 0) return;
        std::string f = folder_.string();
        // Each redirection port is a pair: a spicevmc channel named usbredir and the usb-redir
        // device that uses it by id. Two pairs let the test see that one device takes one port and
        // leaves the other empty. With wait=off QEMU starts without waiting for somebody to
        // connect to the monitor.
        std::vector<std::string> arguments = {"qemu-system-x86_64",
                                              "-accel",
                                              "tcg",
                                              "-machine",
                                              "q35",
                                              "-m",
                                              "128M",
                                              "-nodefaults",
                                              "-no-user-config",
                                              "-display",
                                              "none",
                                              "-device",
                                              "qxl-vga",
                                              "-spice",
                                              "unix=on,addr=" + f + "/spice,disable-ticketing=on",
                                              "-device",
                                              "qemu-xhci,id=xhci",
                                              "-chardev",
                                              "spicevmc,name=usbredir,id=usb1",
                                              "-device",
                                              "usb-redir,chardev=usb1,bus=xhci.0",
                                              "-chardev",
                                              "spicevmc,name=usbredir,id=usb2",
                                              "-device",
                                              "usb-redir,chardev=usb2,bus=xhci.0",
                                              "-monitor",
                                              "unix:" + f + "/monitor,server=on,wait=off"};
        pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers only a parent that dies after prctl. If it died between fork
            // and prctl, getppid() no longer gives the id saved before the fork, and the child
            // leaves by itself.
            if (::getppid() != parent) ::_exit(127);
            std::freopen((f + "/qemu.log").c_str(), "w", stdout);
            std::freopen((f + "/qemu.log").c_str(), "w", stderr);
            // execvp takes mutable strings ended by a null pointer. The pointers lead into
            // arguments, which must stay unchanged from here on.
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~UsbMachine() {
        // The check matters because kill with -1 would signal every process this user may signal.
        // Waiting afterwards reaps QEMU and makes sure it is gone before its folder is removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    // A copy would stop the same process and remove the same folder a second time.
    UsbMachine(const UsbMachine&) = delete;
    UsbMachine& operator=(const UsbMachine&) = delete;

    // The machine counts as up once its monitor lists both redirection ports. The 200 pauses of 50
    // ms alone make 10 seconds, and the time of each query comes on top.
    bool Ready() const {
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (PortSpeeds().size() == 2) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string Image() const { return (folder_ / "label.iso").string(); }
    std::string SpiceSocket() const { return (folder_ / "spice").string(); }

    // The speed of each redirection port as the monitor tells it: an empty port says 1.5 Mb/s,
    // the CD drive (a high-speed device) 480.
    std::vector<std::string> PortSpeeds() const {
        // Each call opens a connection of its own, asks once and reads the answer until the
        // monitor falls silent. Without a connection the result is an empty list, which equals
        // neither "two empty ports" nor any other state the tests wait for.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (folder_ / "monitor").string();
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        std::string text;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const char command[] = "info usb\n";
            // The terminating zero of the array is not part of the command, hence the size less
            // one.
            if (::write(fd, command, sizeof command - 1) == sizeof command - 1) {
                // The monitor keeps the connection open after answering, so the read loop would
                // never end by itself. After 300 ms without data read() fails and ends it, which
                // makes an answered query last at least that long.
                timeval wait{0, 300000};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                char buffer[4096];
                for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
            }
        }
        ::close(fd);
        std::vector<std::string> speeds;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // The speed is the text between "Speed " and the next comma. With "Speed " at 20 and
            // the comma at 34, it starts at 26 and is 34 - 20 - 6 = 8 characters long: "480 Mb/s".
            auto at = line.find("Speed ");
            if (line.find("USB Redirection Device") == std::string::npos || at == std::string::npos) continue;
            speeds.push_back(line.substr(at + 6, line.find(',', at) - at - 6));
        }
        return speeds;
    }

private:
    fs::path folder_;
    pid_t pid_ = -1;
};

// The fixture owns the machine and at most one window with a screen in it. TearDown() closes the
// screen before the members are destroyed, and machine, declared first, is destroyed last, so QEMU
// outlives the screen connected to it.
class UsbRedirectionScreen : public ::testing::Test {
protected:
    // A window showing the enhanced session's screen with these devices to redirect.
    void Show(std::vector<platform::rdp::RedirectedUsbDevice> devices) {
        platform::rdp::ScreenSource source;
        source.Socket = machine.SpiceSocket();
        source.Enhanced = true;
        source.UsbDevices = std::move(devices);
        OnGtk([&] {
            screen = platform::presenters::gtk::NewGuestScreen(source);
            // This leaves only the lambda; the assertion after OnGtk reports the missing screen
            // from the test's own body.
            if (!screen) return;
            window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
            gtk_container_add(GTK_CONTAINER(window), screen->Widget());
            gtk_widget_show_all(window);
        });
        ASSERT_TRUE(screen) << "the display module did not load";
    }
    // The window goes first and takes the widget inside it along, then the screen object is
    // released. Clearing the pointer lets TearDown() call this again after a test has closed the
    // screen itself.
    void Close() {
        OnGtk([&] {
            if (window) gtk_widget_destroy(window);
            window = nullptr;
            screen.reset();
        });
    }
    void TearDown() override { Close(); }

    // The whole list must match, order included, so a device in the second port does not satisfy a
    // caller who expects it in the first.
    bool PortsBecome(const std::vector<std::string>& speeds, std::chrono::seconds patience) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (machine.PortSpeeds() == speeds) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    UsbMachine machine;
    std::unique_ptr<platform::presenters::gtk::GuestScreen> screen;
    GtkWidget* window = nullptr;
};

TEST_F(UsbRedirectionScreen, OnlyTheNamedDeviceReachesTheGuestsPort) {
    ASSERT_TRUE(machine.Ready()) << "QEMU did not start";
    const std::vector<std::string> empty{"1.5 Mb/s", "1.5 Mb/s"};

    // A named device that is not plugged in, and the CD drive not named: nothing is plugged in,
    // whatever spice-gtk would have handed over on its own.
    Show({{"USB\\VID_0781&PID_5581\\4C530001090714111362", 1, 9, {}}});
    // Success here means that both waits run out: four seconds for the device to show up in the
    // first port, then one more for the second.
    EXPECT_FALSE(PortsBecome({"480 Mb/s", "1.5 Mb/s"}, std::chrono::seconds(4)) ||
                 PortsBecome({"1.5 Mb/s", "480 Mb/s"}, std::chrono::seconds(1)))
        << "a device nobody named reached the guest";
    // PortsBecome() is also false when the monitor gives no answer. This makes sure that both
    // ports are still there and empty.
    EXPECT_EQ(machine.PortSpeeds(), empty);
    // Show() overwrites window and screen, so the first pair has to be closed before the second is
    // made.
    Close();

    Show({{platform::rdp::SharedCdInstanceId, 0, 0, machine.Image()}});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> speeds;
    while (std::chrono::steady_clock::now() < deadline) {
        speeds = machine.PortSpeeds();
        // Counting instead of comparing lists accepts the drive in either port.
        if (std::count(speeds.begin(), speeds.end(), "480 Mb/s") == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(std::count(speeds.begin(), speeds.end(), "480 Mb/s"), 1) << "the CD drive never reached a port";
    // The other port must still be empty: one named device takes one port.
    EXPECT_EQ(std::count(speeds.begin(), speeds.end(), "1.5 Mb/s"), 1);
}

}  // namespace
