// One ssh connection to a private sshd: its life, its host key check, forwards, commands and
// copies that ride on it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/FaultInjection.h"
#include "host/compute/libvirt/SshCommandProcess.h"
#include "host/compute/libvirt/SshConnection.h"
#include "kernel/ServiceFailure.h"
#include "platform/libvirt/SshHostileWords.h"
#include "platform/libvirt/SshTestServer.h"

namespace {

using platform::ServiceFailure;
using platform::host::SshConnection;
using namespace std::chrono_literals;

// Drives SshConnection against a private sshd on this same computer, so a test can look at the
// server's files, sockets and process ids directly. The fixture starts the server before each test
// body, and each test then opens its own connection from the server's URI. Failures are read as
// text through Message, ends of processes are awaited with ProcessGone, and HasTemporaries shows
// whether a copy left a partial file behind.
bool ProcessGone(int pid, std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    // Signal 0 delivers nothing and only asks whether the pid exists. A child that ended but was
    // not reaped still exists, so for a child a true result also means that it was reaped.
    while (::kill(pid, 0) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Catches ServiceFailure alone; another exception type escapes and fails the test. The text for no
// failure holds none of the fragments the tests search for, so a call that wrongly succeeds fails
// its check and the text is printed with it.
std::string Message(const std::function<void()>& call) {
    try {
        call();
    } catch (const ServiceFailure& failure) {
        return failure.what();
    }
    return "(no failure)";
}

// Looks for ".partial" anywhere in the name, so text before or after it does not hide a temporary.
// Subfolders are not entered.
bool HasTemporaries(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(".partial") != std::string::npos) return true;
    return false;
}

class SshConnectionTest : public ::testing::Test {
protected:
    // A skip in SetUp also skips the test body, so no test runs against a server that did not
    // start.
    void SetUp() override {
        std::string why = server_.Start();
        if (!why.empty()) GTEST_SKIP() << "no private sshd here: " << why;
    }
    // Injected failures are kept outside the fixture, so one that a test armed and did not use up
    // would otherwise reach the next test.
    void TearDown() override { platform::host::ClearInjectedFailures(); }
    SshTestServer server_;
};

TEST_F(SshConnectionTest, OpensAndClosesOneMasterAndLeavesNothingBehind) {
    // Both are kept outside the block because the checks that matter come after the connection is
    // destroyed.
    int master = 0;
    std::filesystem::path folder;
    {
        SshConnection connection(server_.Uri());
        master = connection.MasterPid();
        folder = std::filesystem::path(connection.ControlPath()).parent_path();
        // Masking with perms::all drops the set-id and sticky bits; what remains must be exactly
        // 0700.
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        EXPECT_TRUE(std::filesystem::is_socket(connection.ControlPath()));
        EXPECT_EQ(connection.Run({"echo", "up"}), "up\n");
    }
    // With no time allowed, the destructor itself must have ended and reaped the master before it
    // returned.
    EXPECT_TRUE(ProcessGone(master, 0ms)) << "the master was not reaped";
    EXPECT_FALSE(std::filesystem::exists(folder));
    // Start points HOME at this folder, so a program that goes by HOME to write its .ssh folder
    // would be seen here.
    EXPECT_FALSE(std::filesystem::exists(server_.Path("home/.ssh")));
}

TEST_F(SshConnectionTest, RefusesAServerWhoseHostKeyIsNotTheKnownOne) {
    // Start makes this key pair but sshd's configuration does not name it, so known_hosts now
    // expects a key the server cannot present.
    server_.TrustHostKey("other_host_key.pub");
    std::string said = Message([&] { SshConnection connection(server_.Uri()); });
    EXPECT_NE(said.find("Cannot connect to " + server_.User() + "@127.0.0.1:" + std::to_string(server_.Port())),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Host key verification failed"), std::string::npos) << said;
    // And not made to trust it: known_hosts is as it was.
    server_.TrustHostKey("other_host_key.pub");
    // Read after the file was written afresh, so the comparison covers just the one attempt that
    // follows.
    std::string before = server_.Read("known_hosts");
    EXPECT_THROW(SshConnection(server_.Uri(), 20s), ServiceFailure);
    EXPECT_EQ(server_.Read("known_hosts"), before);

    // A missing known_hosts must be refused like a wrong one: the unknown key is neither accepted
    // on first use nor written to a new file.
    std::filesystem::remove(server_.Path("known_hosts"));
    said = Message([&] { SshConnection connection(server_.Uri()); });
    EXPECT_NE(said.find("Host key verification failed"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(server_.Path("known_hosts")));
}

TEST_F(SshConnectionTest, SaysWhyWhenNobodyAnswersOrTheKeyIsRefused) {
    std::string uri = server_.Uri();
    std::string closedPort = uri;
    closedPort.replace(closedPort.find(std::to_string(server_.Port())), std::to_string(server_.Port()).size(), "1");
    std::string said = Message([&] { SshConnection connection(closedPort); });
    EXPECT_NE(said.find("Connection refused"), std::string::npos) << said;

    // sshd reads this file at each login, so emptying it refuses the key without a restart.
    server_.Write("authorized_keys", "");
    said = Message([&] { SshConnection connection(uri); });
    EXPECT_NE(said.find("Permission denied"), std::string::npos) << said;
}

TEST_F(SshConnectionTest, CommandsGetEveryHostileWordUnchanged) {
    SshConnection connection(server_.Uri());
    // Several of the words would create this file with touch if a shell ran them, so its absence
    // shows that they stayed plain text.
    std::string canary = server_.Path("canary");
    auto words = HostileWords(canary);
    // The program receives a backslash and an n, which printf itself turns into a newline. printf
    // repeats the format until its arguments run out, so every word, even the empty one, yields a
    // line of its own.
    std::vector<std::string> argv{"printf", "%s\\n"};
    argv.insert(argv.end(), words.begin(), words.end());
    EXPECT_EQ(connection.Run(argv), ExpectedPrintfOutput(words));
    EXPECT_FALSE(std::filesystem::exists(canary)) << "a word was run as a command";

    // RunForStatus hands a non-zero status back, where Run turns it into a ServiceFailure that
    // carries the status and the command's error text.
    EXPECT_EQ(connection.RunForStatus({"sh", "-c", "exit 7"}).status, 7);
    std::string said = Message([&] { connection.Run({"sh", "-c", "echo it broke >&2; exit 3"}); });
    EXPECT_NE(said.find("status 3"), std::string::npos) << said;
    EXPECT_NE(said.find("it broke"), std::string::npos) << said;
    // The explicit length 3 keeps the null byte in the string; built from the literal alone it
    // would end after "a". A program argument ends at its first null, so such a word cannot be
    // passed whole.
    EXPECT_THROW(connection.Run({"printf", std::string("a\0b", 3)}), ServiceFailure);
}

TEST_F(SshConnectionTest, ALongCommandEndsWithItsOwnerAndWithTheConnection) {
    auto connection = std::make_unique<SshConnection>(server_.Uri());
    auto startSleeper = [&](const std::string& name) {
        std::string pidFile = server_.Path(name);
        // The shell writes its own pid and then becomes sleep through exec, so the recorded pid is
        // that of the long command. Writing to "$1.new" and renaming it means the awaited name
        // appears only with its content complete. The "sh" after the script fills $0, which makes
        // pidFile $1.
        auto process = connection->Start(
            {"sh", "-c", "echo $$ >\"$1.new\" && mv \"$1.new\" \"$1\" && exec sleep 300", "sh", pidFile});
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!std::filesystem::exists(pidFile) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        // Should the file not appear in time, Read returns an empty string and std::stoi throws,
        // which fails the test here rather than passing a false pid on.
        int pid = std::stoi(server_.Read(name));
        EXPECT_TRUE(process->Running());
        return std::make_pair(std::move(process), pid);
    };
    auto [first, firstPid] = startSleeper("first.pid");
    // The connection is still open here, so dropping the process object alone has to end the
    // command on the server.
    first.reset();
    EXPECT_TRUE(ProcessGone(firstPid, 10s)) << "the server's command outlived its owner";

    auto [second, secondPid] = startSleeper("second.pid");
    // The other order: the connection goes first, while the process object that rode on it still
    // exists and must afterwards report that it is not running.
    connection.reset();
    EXPECT_TRUE(ProcessGone(secondPid, 10s)) << "the server's command outlived the connection";
    EXPECT_FALSE(second->Running());
}

// A socket "on the server" (this computer) that answers each line with the same line.
class EchoSocket {
public:
    // Binds and listens before the thread starts, so a client can connect as soon as the
    // constructor returns. One peer is served, until it closes its end.
    explicit EchoSocket(std::string path) : path_(std::move(path)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte is held back, so the path stays null-terminated; a
        // longer path would be cut.
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        thread_ = std::thread([this] {
            int peer = ::accept(listener_, nullptr, nullptr);
            // This is the way out when nobody connected: the destructor's shutdown makes accept
            // fail.
            if (peer < 0) return;
            char buffer[256];
            ssize_t got;
            while ((got = ::read(peer, buffer, sizeof buffer)) > 0) (void)!::write(peer, buffer, got);
            ::close(peer);
        });
    }
    // The shutdown wakes a thread blocked in accept, which a close alone need not do. The listener
    // is closed only after the join, so the thread cannot use a descriptor number that has since
    // been given to something else.
    ~EchoSocket() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        ::unlink(path_.c_str());
    }

private:
    std::string path_;
    int listener_ = -1;
    std::thread thread_;
};

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int ConnectTo(const std::string& path) {
    int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        return -1;
    }
    return client;
}

TEST_F(SshConnectionTest, ForwardsAServerSocketToAPrivateLocalOneUntilReleased) {
    SshConnection connection(server_.Uri());
    EchoSocket screen(server_.Path("screen.sock"));
    std::string local;
    {
        auto forward = connection.ForwardUnixSocket(server_.Path("screen.sock"));
        local = forward->LocalPath();
        // The forward's socket sits beside the control socket, so the folder's private mode guards
        // it as well.
        EXPECT_EQ(std::filesystem::path(local).parent_path(),
                  std::filesystem::path(connection.ControlPath()).parent_path());
        int client = ConnectTo(local);
        ASSERT_GE(client, 0);
        ASSERT_EQ(::write(client, "hello\n", 6), 6);
        char reply[6] = {};
        std::size_t got = 0;
        // A stream may deliver the six bytes in pieces, such as "hel" and then "lo\n", so it reads
        // until the buffer is full. An end or an error stops the loop early, and the shorter text
        // fails the comparison.
        while (got < sizeof reply) {
            ssize_t n = ::read(client, reply + got, sizeof reply - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(std::string(reply, got), "hello\n");
        ::close(client);
    }
    // The forward was released at the end of the block while the connection stays open, so the
    // socket file must have gone with the forward and not with the connection.
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_LT(ConnectTo(local), 0);
}

TEST_F(SshConnectionTest, RefusesToForwardASocketTheServerDoesNotHave) {
    SshConnection connection(server_.Uri());
    std::string missing = server_.Path("no-such.sock");
    std::string said = Message([&] { connection.ForwardUnixSocket(missing); });
    EXPECT_NE(said.find("has no socket '" + missing + "'"), std::string::npos) << said;
    // ssh's forward argument separates its local and remote ends with a colon, so a path
    // containing one would be ambiguous.
    said = Message([&] { connection.ForwardUnixSocket("/a:b"); });
    EXPECT_NE(said.find("without ':'"), std::string::npos) << said;
}

TEST_F(SshConnectionTest, ALostConnectionIsSaidAndWhatRodeOnItStillEndsCleanly) {
    SshConnection connection(server_.Uri());
    EchoSocket screen(server_.Path("screen.sock"));
    auto forward = connection.ForwardUnixSocket(server_.Path("screen.sock"));
    std::string local = forward->LocalPath();
    // SIGKILL cannot be caught, so the master gets no chance to remove its sockets or close its
    // forwards.
    ASSERT_EQ(::kill(connection.MasterPid(), SIGKILL), 0);
    ASSERT_TRUE(ProcessGone(connection.MasterPid(), 5s));
    std::string said = Message([&] { connection.Run({"true"}); });
    EXPECT_NE(said.find("The ssh connection to " + server_.User() + "@127.0.0.1"), std::string::npos) << said;
    EXPECT_NE(said.find("was lost"), std::string::npos) << said;
    EXPECT_THROW(connection.CopyFromServer(server_.Path("sshd_config"), server_.Path("copy")), ServiceFailure);
    // The failed copy must not leave even an empty file under the target name.
    EXPECT_FALSE(std::filesystem::exists(server_.Path("copy")));
    // The forward is released with its master already dead; that must neither throw nor leave the
    // local socket file behind.
    forward.reset();
    EXPECT_FALSE(std::filesystem::exists(local));
}

// A linear congruential generator with a fixed seed, so each run makes the same bytes. The
// unsigned arithmetic wraps modulo 2^32 by design. The top byte is taken because the low bits of
// such a generator repeat after short periods: the first state is 3554416254, and shifted right by
// 24 it gives the byte 211.
std::string Pattern(std::size_t size) {
    std::string content(size, '\0');
    std::uint32_t state = 12345;
    for (auto& c : content) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return content;
}

TEST_F(SshConnectionTest, CopiesALargeFileBothWaysWhole) {
    SshConnection connection(server_.Uri());
    std::filesystem::create_directories(server_.Path("local"));
    std::filesystem::create_directories(server_.Path("remote"));
    // 48 << 20 is 50331648 bytes, or 48 MiB, enough that the copy cannot pass in one small read
    // and write.
    const std::string content = Pattern(48u << 20);
    server_.Write("local/machine.vmgs", content);
    // The target exists already with shorter content, so the copy has to replace it and not merely
    // create it.
    server_.Write("remote/machine.vmgs", "older state");
    connection.CopyToServer(server_.Path("local/machine.vmgs"), server_.Path("remote/machine.vmgs"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print both 48 MiB strings.
    EXPECT_TRUE(server_.Read("remote/machine.vmgs") == content);
    EXPECT_FALSE(HasTemporaries(server_.Path("remote")));

    connection.CopyFromServer(server_.Path("remote/machine.vmgs"), server_.Path("local/back.vmgs"));
    EXPECT_TRUE(server_.Read("local/back.vmgs") == content);
    EXPECT_FALSE(HasTemporaries(server_.Path("local")));

    // With no bytes to carry, the copy must still create the target; file_size throws if it is
    // missing.
    server_.Write("remote/empty", "");
    connection.CopyFromServer(server_.Path("remote/empty"), server_.Path("local/empty"));
    EXPECT_EQ(std::filesystem::file_size(server_.Path("local/empty")), 0u);
}

TEST_F(SshConnectionTest, ACopyThatFailsMidwayLeavesTheRealNameAsItWas) {
    SshConnection connection(server_.Uri());
    std::filesystem::create_directories(server_.Path("local"));
    std::filesystem::create_directories(server_.Path("remote"));
    server_.Write("local/machine.SaveState.vmrs", Pattern(8u << 20));
    server_.Write("remote/machine.SaveState.vmrs", "the save before");
    // Both targets hold known text before the copies, which shows afterwards whether a failed copy
    // touched the real name.
    server_.Write("local/kept.vmrs", "the local save before");

    platform::host::InjectFailure("ssh:copy", E_FAIL);
    EXPECT_THROW(connection.CopyToServer(server_.Path("local/machine.SaveState.vmrs"),
                                         server_.Path("remote/machine.SaveState.vmrs")),
                 ServiceFailure);
    EXPECT_EQ(server_.Read("remote/machine.SaveState.vmrs"), "the save before");
    EXPECT_FALSE(HasTemporaries(server_.Path("remote")));

    platform::host::InjectFailure("ssh:copy", E_FAIL);
    // The server is this computer, so a file in the "local" folder serves just as well as the
    // source on the server's side.
    EXPECT_THROW(connection.CopyFromServer(server_.Path("local/machine.SaveState.vmrs"),
                                           server_.Path("local/kept.vmrs")),
                 ServiceFailure);
    EXPECT_EQ(server_.Read("local/kept.vmrs"), "the local save before");
    EXPECT_FALSE(HasTemporaries(server_.Path("local")));

    // A file the server does not have, and a target folder it does not have.
    std::string said = Message(
        [&] { connection.CopyFromServer(server_.Path("remote/none"), server_.Path("local/kept.vmrs")); });
    EXPECT_NE(said.find("no file"), std::string::npos) << said;
    EXPECT_EQ(server_.Read("local/kept.vmrs"), "the local save before");
    // The source exists here and in the next call, so the refusals come from the targets: a folder
    // that is missing, and a path that is not absolute.
    EXPECT_THROW(connection.CopyToServer(server_.Path("local/kept.vmrs"), server_.Path("nowhere/x")), ServiceFailure);
    EXPECT_THROW(connection.CopyToServer(server_.Path("local/kept.vmrs"), "relative/x"), ServiceFailure);
}

TEST_F(SshConnectionTest, LibvirtsSshRidesOnTheConnectionWithoutALoginOfItsOwn) {
    SshConnection connection(server_.Uri("&mode=direct"));
    std::string uri = connection.LibvirtUri();
    const std::string start = "qemu+ssh://" + server_.User() + "@127.0.0.1:" + std::to_string(server_.Port()) +
                              "/session?command=";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It is an ASSERT because the substrings below are cut by the length of this prefix.
    ASSERT_EQ(uri.rfind(start, 0), 0u) << uri;
    // Takes what lies between the prefix and the first '&': "...?command=X&mode=direct&no_tty=1"
    // gives X.
    std::string command = uri.substr(start.size(), uri.find('&') - start.size());
    // An exact match, so the caller's extra parameter is kept while the key file and known_hosts
    // parameters are gone.
    EXPECT_EQ(uri.substr(uri.find('&')), "&mode=direct&no_tty=1");
    EXPECT_EQ(uri.find("keyfile"), std::string::npos);
    // As libvirt runs it; with the key gone, only the open connection can let it in.
    std::filesystem::rename(server_.Path("user_key"), server_.Path("user_key.away"));
    // ssh joins the command's words with spaces and the server's shell splits them again, so 'echo
    // riding' carries quotes of its own. Without them sh -c would run a bare echo, with "riding"
    // as its $0, and print an empty line.
    platform::host::SshCommandProcess ssh(command,
                                          {"-p", std::to_string(server_.Port()), "-l", server_.User(), "-T", "-e",
                                           "none", "-o", "BatchMode=yes", "127.0.0.1", "sh", "-c", "'echo riding'"},
                                          server_.Path("libvirt-ssh.log"));
    std::string output;
    EXPECT_TRUE(ssh.ReadOutputToEnd(output, 20s));
    EXPECT_EQ(ssh.Wait(20s), 0) << ssh.Errors();
    EXPECT_EQ(output, "riding\n");
}

}  // namespace
