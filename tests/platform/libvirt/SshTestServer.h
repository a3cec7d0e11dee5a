/*
 * Runs a throwaway sshd and gives tests the URI, files and trust settings to reach it. The
 * constructor only makes the folder; Start makes the keys, launches sshd on a probed port, and
 * then writes known_hosts and changes the environment. Uri and TrustHostKey use the user and port
 * that Start fills in, so they belong after a successful Start. The destructor lets go of sshd,
 * restores the environment and removes the folder, in that order.
 */
#pragma once
// A private sshd for the tests: fresh host and user keys in a folder of its own, listening on a
// free port of 127.0.0.1 with a configuration that takes only that key, and a known_hosts that
// names it. Nothing of the user's ~/.ssh is read or written. Start() says why when it cannot run.
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/compute/qemu/HelperProcess.h"
#include "kernel/ServiceFailure.h"

class SshTestServer {
public:
    SshTestServer() {
        std::string pattern = "/tmp/kivotos-sshd-XXXXXX";
        // mkdtemp fills in the X's in place and creates the folder with mode 0700. On failure
        // folder_ stays empty, which Start reports and the destructor checks before it removes
        // anything.
        if (::mkdtemp(pattern.data())) folder_ = pattern;
    }
    ~SshTestServer() {
        // The helper goes before the folder, which holds its configuration, keys and log.
        sshd_.reset();
        RestoreEnvironment();
        // With an error code remove_all reports failure without throwing, which matters in a
        // destructor.
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    // A copy would remove the same folder and restore the same environment a second time.
    SshTestServer(const SshTestServer&) = delete;
    SshTestServer& operator=(const SshTestServer&) = delete;

    // Empty when the server runs; else why it cannot (the test skips with it).
    std::string Start() {
        if (folder_.empty()) return "no private folder for sshd";
        for (const char* program : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/ssh"})
            if (::access(program, X_OK) != 0) return std::string(program) + " is not installed (openssh-server)";
        // The account's name goes into AllowUsers and the URI, so the tests log in as the user who
        // runs them.
        const passwd* account = ::getpwuid(::geteuid());
        if (!account) return "this user has no account entry for sshd to log in";
        user_ = account->pw_name;
        if (!MakeKey("host_key") || !MakeKey("user_key") || !MakeKey("other_host_key"))
            return "ssh-keygen cannot make keys";
        Write("authorized_keys", Read("user_key.pub"));
        // Root's sshd separates privileges into this folder, which a machine without a running
        // sshd may not have yet.
        if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
        std::string why;
        // Another program can take the port between FreePort's probe and sshd's own bind, so each
        // attempt asks for a new one. The reason of the last attempt is the one returned.
        for (int attempt = 0; attempt < 3; ++attempt) {
            why = Launch(FreePort());
            if (why.empty()) break;
        }
        if (!why.empty()) return why;
        // Comes after the launch because the known_hosts line contains the port, which Launch
        // sets.
        TrustHostKey("host_key.pub");
        // ssh is told every path it needs; HOME and the agent are pointed away all the same, so
        // that a slip reads nothing of the user's.
        Set("HOME", folder_ + "/home");
        Set("SSH_AUTH_SOCK", std::nullopt);
        std::filesystem::create_directories(folder_ + "/home");
        return {};
    }

    const std::string& Folder() const { return folder_; }
    const std::string& User() const { return user_; }
    int Port() const { return port_; }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    // The URI of this server, with the user key and known_hosts named.
    std::string Uri(const std::string& extra = {}) const {
        return "qemu+ssh://" + user_ + "@127.0.0.1:" + std::to_string(port_) + "/session?keyfile=" + Path("user_key") +
               "&known_hosts=" + Path("known_hosts") + extra;
    }
    // known_hosts names the server with the key of `publicKeyFile` in the folder.
    void TrustHostKey(const std::string& publicKeyFile) {
        // A public key file holds a type, the key material and a comment; the first two words are
        // taken and the comment is dropped.
        std::istringstream key(Read(publicKeyFile));
        std::string type, material;
        key >> type >> material;
        Write("known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + material + "\n");
    }
    // A file that is missing or cannot be opened reads as an empty string, the same as an empty
    // file.
    std::string Read(const std::string& name) const {
        std::ifstream file(Path(name), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    void Write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the caller goes on to start a program that reads it.
        std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << text;
    }

private:
    bool MakeKey(const std::string& name) {
        platform::host::HelperProcess keygen("ssh-keygen", "/usr/bin/ssh-keygen",
                                             {"-q", "-t", "ed25519", "-N", "", "-C", "kivotos-test", "-f", Path(name)},
                                             Path(name + ".log"));
        // ExitedCleanly is asked only once the process has ended; a keygen still running after 30
        // seconds counts as failed.
        return keygen.WaitForExit(std::chrono::seconds(30)) && keygen.ExitedCleanly();
    }

    // Leaving the port at 0 lets the kernel pick a free one at bind, and getsockname reads it
    // back. The socket is closed again, so the port is free but not reserved. A failure returns 0,
    // which Launch refuses.
    static int FreePort() {
        int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(probe);
        return port;
    }

    // A completed TCP connection is enough to show that something listens; it is dropped before
    // any ssh exchange.
    static bool Accepts(int port) {
        int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        return connected;
    }

    std::string Launch(int port) {
        if (port == 0) return "no free port on 127.0.0.1";
        port_ = port;
        // StrictModes is off because sshd would otherwise refuse an authorized_keys file below the
        // world-writable /tmp. Stream-local forwarding is what the Unix socket forwards need.
        // MaxSessions counts sessions within one network connection, so it bounds how many
        // commands can share one master.
        Write("sshd_config", "Port " + std::to_string(port) +
                                 "\nListenAddress 127.0.0.1\n"
                                 "HostKey " +
                                 Path("host_key") +
                                 "\n"
                                 "PidFile " +
                                 Path("sshd.pid") +
                                 "\n"
                                 "AuthorizedKeysFile " +
                                 Path("authorized_keys") +
                                 "\n"
                                 "AuthenticationMethods publickey\n"
                                 "PubkeyAuthentication yes\n"
                                 "PasswordAuthentication no\n"
                                 "KbdInteractiveAuthentication no\n"
                                 "UsePAM no\n"
                                 "StrictModes no\n"
                                 "AllowUsers " +
                                 user_ +
                                 "\n"
                                 "PermitRootLogin prohibit-password\n"
                                 "AllowStreamLocalForwarding yes\n"
                                 "PermitTTY yes\n"
                                 "X11Forwarding no\n"
                                 "PrintMotd no\n"
                                 "MaxSessions 64\n"
                                 "MaxStartups 64\n"
                                 "LogLevel ERROR\n");
        std::string log = Path("sshd-" + std::to_string(port) + ".log");
        // -D keeps sshd in the foreground, so the helper's child stays the server itself and its
        // end can be noticed; -e sends its messages to stderr instead of the system log.
        sshd_ = std::make_unique<platform::host::HelperProcess>("sshd", "/usr/sbin/sshd",
                                                                std::vector<std::string>{"-D", "-e", "-f",
                                                                                         Path("sshd_config")},
                                                                log);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // A zero wait only polls. It comes before the connection probe so that an sshd that
            // has already ended, for instance because another program holds the port, is not taken
            // for running when that program answers.
            if (sshd_->WaitForExit(std::chrono::milliseconds(0))) {
                // The tail is copied out before the reset destroys the helper it comes from.
                std::string said = sshd_->LogTail();
                sshd_.reset();
                return "sshd cannot start: " + said;
            }
            if (Accepts(port)) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sshd_.reset();
        return "sshd does not listen within 10 s";
    }

    // Changes the environment of the whole process and records the earlier state first. An empty
    // optional means unset, both in the argument and in the record, which keeps it apart from a
    // variable set to empty text.
    void Set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied because the pointer from getenv may not survive the change
        // below.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    void RestoreEnvironment() {
        // Goes newest first, so a variable set twice ends at its oldest value: HOME changed from A
        // to B to C has A and B saved, and gets B and then A back.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        // With the record cleared, a second call changes nothing.
        saved_.clear();
    }

    std::string folder_;
    std::string user_;
    // Stays 0 until Launch has a port to try.
    int port_ = 0;
    std::unique_ptr<platform::host::HelperProcess> sshd_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
