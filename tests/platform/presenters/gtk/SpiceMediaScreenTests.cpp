// The enhanced session's screen against a real SPICE server: which sound and smart-card channels
// it takes as its redirection says, seen from the server.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "GtkTestSupport.h"
#include "integration/HostSoftwareSmartCard.h"
#include "presenters/gtk/SpiceScreen.h"

namespace {

using gtk_test::OnGtk;
using platform::presenters::gtk::SpiceRedirection;

// SPICE's channel types, as the server lists its clients' channels.
constexpr int PlaybackChannel = 5, RecordChannel = 6, SmartcardChannel = 8;

// A QEMU with no guest to run, only the enhanced session's sound controller and smart-card reader
// behind a SPICE socket, and its monitor to ask which channels a client holds.
class MediaMachine {
public:
    // Returns as soon as the child is forked, without waiting for QEMU to listen; a caller polls
    // ClientChannels() until it has a value. The folder must exist and outlast the machine's
    // start, since both sockets and the log are made in it.
    explicit MediaMachine(const std::filesystem::path& folder) : folder_(folder) {
        std::string f = folder_.string();
        // Software emulation (tcg) needs no KVM, and -S leaves the processors stopped, so no guest
        // code runs. With wait=off QEMU starts without waiting for a monitor client.
        std::vector<std::string> arguments = {"qemu-system-x86_64",
                                              "-accel",
                                              "tcg",
                                              "-machine",
                                              "q35",
                                              "-m",
                                              "64M",
                                              "-nodefaults",
                                              "-no-user-config",
                                              "-display",
                                              "none",
                                              "-S",
                                              "-spice",
                                              "unix=on,addr=" + f + "/spice,disable-ticketing=on",
                                              "-audiodev",
                                              "spice,id=sound0",
                                              "-device",
                                              "ich9-intel-hda",
                                              "-device",
                                              "hda-duplex,audiodev=sound0",
                                              "-device",
                                              "qemu-xhci",
                                              "-device",
                                              "usb-ccid",
                                              "-chardev",
                                              "spicevmc,id=ccid0,name=smartcard",
                                              "-device",
                                              "ccid-card-passthru,chardev=ccid0",
                                              "-qmp",
                                              "unix:" + f + "/qmp,server=on,wait=off"};
        // Taken before the fork so that the child has something to compare its parent with.
        pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ != 0) return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect would never trigger the death signal; a
        // changed parent id shows that, and the child leaves instead of living on alone.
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
    ~MediaMachine() {
        // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
        // signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    MediaMachine(const MediaMachine&) = delete;
    MediaMachine& operator=(const MediaMachine&) = delete;

    std::string SpiceSocket() const { return (folder_ / "spice").string(); }

    // The channel types the server's clients hold now; nullopt when the monitor does not answer.
    std::optional<std::multiset<int>> ClientChannels() const {
        // Each call opens its own monitor connection, so the greeting and the capabilities
        // exchange are gone through again every time.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        (folder_ / "qmp").string().copy(address.sun_path, sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return std::nullopt;
        }
        std::string buffer;
        // Replies are lines, but a read may bring half of one or several at once. What lies past
        // the first newline stays in buffer for the next call; a closed connection gives nullopt.
        auto readReply = [&]() -> std::optional<nlohmann::json> {
            while (true) {
                auto end = buffer.find('\n');
                if (end != std::string::npos) {
                    // With exceptions turned off, a line that does not parse becomes a discarded
                    // value; it contains none of the keys below and is skipped like an event.
                    auto line = nlohmann::json::parse(buffer.substr(0, end), nullptr, false);
                    buffer.erase(0, end + 1);
                    if (line.contains("return") || line.contains("QMP") || line.contains("error")) return line;
                    continue;  // an event
                }
                char chunk[4096];
                auto got = ::read(fd, chunk, sizeof chunk);
                if (got <= 0) return std::nullopt;
                buffer.append(chunk, static_cast<std::size_t>(got));
            }
        };
        auto send = [&](const char* command) {
            std::string text = std::string(R"({"execute":")") + command + "\"}\n";
            return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        };
        std::optional<std::multiset<int>> channels;
        // QMP greets first and refuses other commands until qmp_capabilities has been accepted,
        // hence this order. Any step that fails leaves channels as nullopt.
        if (readReply() && send("qmp_capabilities") && readReply() && send("query-spice"))
            if (auto reply = readReply(); reply && reply->contains("return")) {
                // Made before the loop so that an answer listing no channels is an empty set,
                // distinct from nullopt; the test relies on that to see that a session has ended.
                channels.emplace();
                for (const auto& channel : (*reply)["return"].value("channels", nlohmann::json::array()))
                    channels->insert(channel.value("channel-type", 0));
            }
        ::close(fd);
        return channels;
    }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

// Leaves out the channels that the cases do not list, such as the inputs' one. Duplicates are
// kept, so two playback channels give {5, 5} and do not pass for {5}.
std::multiset<int> MediaOnly(const std::multiset<int>& channels) {
    std::multiset<int> media;
    for (int type : channels)
        if (type == PlaybackChannel || type == RecordChannel || type == SmartcardChannel) media.insert(type);
    return media;
}

// One machine serves all the cases in turn, so each session must be gone from the server before
// the next begins, or its channels would be counted again.
TEST(SpiceMediaScreen, TheScreenTakesTheSoundAndSmartCardChannelsItsRedirectionAsksFor) {
    char pattern[] = "/tmp/kivotos-media.XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    std::filesystem::path folder = pattern;
    // The software card instead of this computer's readers (read once, by the first session
    // with smart cards).
    integration::HostSoftwareSmartCard card(folder / "card");
    ASSERT_TRUE(card.Ready()) << "certutil (libnss3-tools) could not make the card's database";
    for (const auto& [name, value] : card.ProgramEnvironment()) ::setenv(name.c_str(), value->c_str(), 1);

    MediaMachine machine(folder);
    // Asks only for an answer, not for channels: no client has connected yet, so a running QEMU
    // reports an empty set.
    ASSERT_TRUE(gtk_test::WaitOnGtk([&] { return machine.ClientChannels().has_value(); }))
        << "QEMU did not start; see " << folder / "qemu.log";

    struct Case {
        const char* what;
        bool playback, capture, smartCards;
        std::multiset<int> taken;
    };
    const Case cases[] = {
        {"sound here", true, false, false, {PlaybackChannel}},
        {"nothing", false, false, false, {}},
        {"capture only", false, true, false, {RecordChannel}},
        {"both ways and smart cards", true, true, true, {PlaybackChannel, RecordChannel, SmartcardChannel}},
        {"smart cards only", false, false, true, {SmartcardChannel}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        SpiceRedirection redirection;
        redirection.audioPlayback = test.playback;
        redirection.audioCapture = test.capture;
        redirection.smartCards = test.smartCards;
        // Widgets are made on the GTK side. A new one has a floating reference and no parent here;
        // sinking it makes the reference the test's own, to be given up when the case ends.
        GtkWidget* screen = OnGtk([&] {
            GtkWidget* widget = platform::presenters::gtk::NewSpiceScreen(machine.SpiceSocket(), redirection);
            if (widget) g_object_ref_sink(widget);
            return widget;
        });
        ASSERT_NE(screen, nullptr) << "the display module did not load";
        // Every channel the session takes is up once the inputs' channel, which it always takes,
        // is; then a moment more for any that come later.
        std::multiset<int> seen;
        // The sets must be equal, so an extra channel fails as a missing one does. For "nothing"
        // the empty set can match before the session has even connected, which is why the look
        // after the pause matters.
        EXPECT_TRUE(gtk_test::WaitOnGtk([&] {
            auto channels = machine.ClientChannels();
            if (!channels) return false;
            // Keeps the last answer outside the lambda for the failure message to print.
            seen = *channels;
            return MediaOnly(seen) == test.taken;
        })) << "held: "
            << nlohmann::json(MediaOnly(seen)).dump();
        // A negative check: a channel taken late would show within this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (auto channels = machine.ClientChannels()) EXPECT_EQ(MediaOnly(*channels), test.taken);
        // Gives up the reference taken at creation, so that the session can end with its widget.
        OnGtk([&] { g_object_unref(screen); });
        // The session has ended once the server holds none of its channels.
        EXPECT_TRUE(gtk_test::WaitOnGtk([&] {
            auto channels = machine.ClientChannels();
            return channels && channels->empty();
        }));
    }
    for (const auto& [name, value] : card.ProgramEnvironment()) ::unsetenv(name.c_str());
    // QEMU is still running here, as machine is destroyed only on leaving the test; Linux allows
    // removing files and sockets that are in use. The error code keeps a failed clean-up from
    // throwing.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
