// The desktop test guest reads an image through the USB drive the enhanced session's screen hands
// it, and sees no USB device the screen was not told to redirect.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../gtk/GtkTestSupport.h"
#include "presenters/gtk/GuestScreen.h"
#include "rdp/HostUsbDevices.h"
#include "rdp/ScreenSource.h"

namespace {

using namespace gtk_test;
namespace fs = std::filesystem;

// Built by a separate target and shared between runs. QEMU opens it with snapshot=on, so what the
// guest writes goes to a temporary file and the image stays as built.
const fs::path DesktopGuestImage = fs::path(KIVOTOS_BINARY_DIR) / "desktopguest" / "desktop.vhdx";

// The desktop guest in a QEMU of the test's own: SPICE on a socket, a USB 3 controller with two
// redirection ports, and COM1 on a socket where the guest answers one command a line.
class DesktopGuest {
public:
    // Every early return leaves serial_ at -1, and Line does not loop without a serial socket. A
    // guest that could not be prepared therefore makes Ready answer false at once instead of after
    // five minutes.
    DesktopGuest() {
        char pattern[] = "/tmp/kivotos-desktop.XXXXXX";
        if (!::mkdtemp(pattern)) return;
        folder_ = pattern;
        // The firmware's variable store is attached writable, so each guest works on a copy of its
        // own and the system's file stays untouched.
        fs::copy_file("/usr/share/OVMF/OVMF_VARS_4M.fd", folder_ / "vars.fd");
        fs::create_directory(folder_ / "image");
        std::ofstream(folder_ / "image" / "readme.txt") << "the image's file\n";
        // The volume label given with -V is the text the guest is later expected to answer to
        // cdlabel, so the two have to change together.
        std::string image = "xorriso -as mkisofs -V KIVOTOS_LABEL -o '" + Image() + "' '" +
                            (folder_ / "image").string() + "' >/dev/null 2>&1";
        if (std::system(image.c_str()) != 0) return;
        Start();
    }
    // QEMU is stopped and waited for before the folder goes, since its sockets, log and variable
    // store live there. The check on pid_ matters: kill with the initial -1 would signal every
    // process the user may signal.
    ~DesktopGuest() {
        if (serial_ >= 0) ::close(serial_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        // folder_ is empty when no temporary folder could be made. The overload taking an error
        // code reports a failed removal through it, where the other would throw out of a
        // destructor.
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    // A copy would close the same descriptor, stop the same process and remove the same folder a
    // second time.
    DesktopGuest(const DesktopGuest&) = delete;
    DesktopGuest& operator=(const DesktopGuest&) = delete;

    // True once the guest has said it is up (a few minutes at most under TCG).
    bool Ready() { return !Line("KIVOTOS DESKTOP READY", std::chrono::minutes(5)).empty(); }
    // The guest's answer to `command`: its line that starts with `answer`; empty when none came.
    std::string Ask(const std::string& command, const std::string& answer,
                    std::chrono::seconds patience = std::chrono::seconds(60)) {
        // The guest reads one command a line, so the newline is what completes it. A write that
        // takes only part of the line counts as no answer.
        std::string line = command + "\n";
        if (serial_ < 0 || ::write(serial_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
        return Line(answer, patience);
    }
    std::string Image() const { return (folder_ / "label.iso").string(); }
    std::string SpiceSocket() const { return (folder_ / "spice").string(); }

private:
    void Start() {
        std::string f = folder_.string();
        // COM1 is a listening socket with wait=off, so the guest starts booting without a client.
        // The two usb-redir devices sit on the xHCI controller and get their data through SPICE
        // channels, so what the guest finds there depends on the screen that connects.
        std::vector<std::string> arguments =
            {"qemu-system-x86_64",
             "-accel",
             "tcg",
             "-machine",
             "q35,pflash0=fw-code,pflash1=fw-vars,smm=off",
             "-m",
             "1024M",
             "-smp",
             "2",
             "-nodefaults",
             "-no-user-config",
             "-display",
             "none",
             "-blockdev",
             R"({"driver":"file","filename":"/usr/share/OVMF/OVMF_CODE_4M.fd","node-name":"fw-code","read-only":true})",
             "-blockdev",
             R"({"driver":"file","filename":")" + f + R"(/vars.fd","node-name":"fw-vars"})",
             "-chardev",
             "socket,id=com1,path=" + f + "/com1,server=on,wait=off",
             "-device",
             "isa-serial,chardev=com1,index=0",
             "-device",
             "qxl-vga",
             "-spice",
             "unix=on,addr=" + f + "/spice,disable-ticketing=on",
             "-device",
             "virtio-scsi-pci,id=scsi0",
             "-drive",
             "file=" + DesktopGuestImage.string() + ",format=vhdx,if=none,id=disk0,snapshot=on",
             "-device",
             "scsi-hd,drive=disk0,bus=scsi0.0,bootindex=0",
             "-device",
             "qemu-xhci,id=xhci",
             "-chardev",
             "spicevmc,name=usbredir,id=usb1",
             "-device",
             "usb-redir,chardev=usb1,bus=xhci.0",
             "-chardev",
             "spicevmc,name=usbredir,id=usb2",
             "-device",
             "usb-redir,chardev=usb2,bus=xhci.0"};
        // Taken before the fork so that the child can compare it with the parent it has
        // afterwards.
        pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // QEMU goes with the test, however the test ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers only a parent that dies after prctl was called. If the test
            // ended between the fork and that call, the child already has another parent and
            // leaves here.
            if (::getppid() != parent) ::_exit(127);
            std::freopen((f + "/qemu.log").c_str(), "w", stdout);
            std::freopen((f + "/qemu.log").c_str(), "w", stderr);
            std::vector<char*> argv;
            // The pointers lead into the strings of `arguments`, which must therefore stay alive
            // and unchanged until execvp. The null pointer after them marks the end of the list.
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/com1", f.c_str());
        // QEMU needs a moment to create its socket, so the connection is tried up to 100 times,
        // 100 ms apart, or about ten seconds of waiting. If none succeeds, serial_ stays -1 and
        // every later question gets an empty answer.
        for (int attempt = 0; attempt < 100 && serial_ < 0; ++attempt) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                serial_ = fd;
                // A read gives up after 200 ms, which lets Line look at its deadline even while
                // the guest says nothing.
                timeval wait{0, 200000};
                ::setsockopt(serial_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            } else {
                ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }

    // Takes whole lines off pending_ until one starts with `start`, and reads more when none is
    // left. Lines that do not match are dropped: from "booting\r\nCDLABEL none\r\n" a wait for
    // CDLABEL discards the first and returns "CDLABEL none". Questions must thus be asked one at a
    // time, as an answer passed over is gone.
    std::string Line(const std::string& start, std::chrono::steady_clock::duration patience) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (serial_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                // GRUB ends its lines "\n\r", the guest's tty "\r\n".
                std::erase(line, '\r');
                if (line.rfind(start, 0) == 0) return line;
            }
            char buffer[1024];
            ssize_t got = ::read(serial_, buffer, sizeof buffer);
            if (got > 0) pending_.append(buffer, static_cast<std::size_t>(got));
            // Zero means the other end closed the socket, so no more can come. A timeout gives -1
            // instead and the loop goes on until the deadline.
            if (got == 0) break;
        }
        return {};
    }

    fs::path folder_;
    pid_t pid_ = -1;
    int serial_ = -1;
    // Bytes read but not yet used: an unfinished line, or lines that came after the one last
    // returned. It outlives each call of Line so that neither is lost.
    std::string pending_;
};

// googletest makes a new fixture for each test, so each one boots a guest of its own. The screen
// and its window are made and destroyed on the GTK thread through OnGtk.
class UsbDriveInTheGuest : public ::testing::Test {
protected:
    // Connects a new enhanced screen to the guest's SPICE socket, offering just the devices given.
    // Call Close before showing another, because the members hold one window and one screen.
    void Show(std::vector<platform::rdp::RedirectedUsbDevice> devices) {
        platform::rdp::ScreenSource source;
        source.Socket = guest.SpiceSocket();
        source.Enhanced = true;
        source.UsbDevices = std::move(devices);
        OnGtk([&] {
            screen = platform::presenters::gtk::NewGuestScreen(source);
            if (!screen) return;
            window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
            gtk_container_add(GTK_CONTAINER(window), screen->Widget());
            gtk_widget_show_all(window);
        });
        ASSERT_TRUE(screen) << "the display module did not load";
    }
    // The window goes first because it contains the screen's widget. Both members are then empty,
    // so the call from TearDown after a test's own Close does nothing more.
    void Close() {
        OnGtk([&] {
            if (window) gtk_widget_destroy(window);
            window = nullptr;
            screen.reset();
        });
    }
    void TearDown() override { Close(); }

    DesktopGuest guest;
    std::unique_ptr<platform::presenters::gtk::GuestScreen> screen;
    GtkWidget* window = nullptr;
};

// The same running guest is asked twice, first under a screen that names some other device and
// then under one that names the shared drive. The first half shows that the label seen in the
// second comes from naming the drive.
TEST_F(UsbDriveInTheGuest, TheGuestReadsTheImagesLabelOnlyWhenTheDriveIsNamed) {
    ASSERT_TRUE(fs::exists(DesktopGuestImage))
        << "the desktop test guest is not built: cmake --build build --target kivotos_desktop_guest";
    ASSERT_TRUE(guest.Ready()) << "the desktop test guest did not come up";

    // A session that names another device: the guest's USB bus stays empty.
    Show({{"USB\\VID_0781&PID_5581\\4C530001090714111362", 1, 9, {}}});
    EXPECT_EQ(guest.Ask("cdlabel", "CDLABEL"), "CDLABEL none");
    EXPECT_EQ(guest.Ask("usb", "USB"), "USB none");
    Close();

    // The shared drive is named by its fixed instance id, and the last field carries the path of
    // the image behind it.
    Show({{platform::rdp::SharedCdInstanceId, 0, 0, guest.Image()}});
    EXPECT_EQ(guest.Ask("cdlabel", "CDLABEL"), "CDLABEL KIVOTOS_LABEL");
    EXPECT_EQ(guest.Ask("usb", "USB"), "USB 2b23:cdcd");
}

}  // namespace
