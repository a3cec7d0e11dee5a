// Reading qemu+ssh URIs, the ssh configuration made from one, and the URI handed to libvirt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/compute/libvirt/SshClientConfig.h"
#include "host/compute/libvirt/SshUri.h"
#include "kernel/ServiceFailure.h"

namespace {

using platform::host::ParseSshUri;

// Three addresses cover the full form, the shortest form and an IPv6 host. A part the address
// leaves out comes back as an empty string or port 0, not as a filled-in default, so code that
// uses the result can tell "not given" from a value.
TEST(SshUri, ReadsEveryPartOfAServerAddress) {
    auto uri = ParseSshUri(
        "qemu+ssh://alice@vm-host.example.org:2222/system?keyfile=/home/alice/.ssh/id%20vm"
        "&known_hosts=/home/alice/hosts&mode=direct&no_tty=1");
    EXPECT_EQ(uri.user, "alice");
    EXPECT_EQ(uri.host, "vm-host.example.org");
    EXPECT_EQ(uri.port, 2222);
    EXPECT_EQ(uri.path, "/system");
    // The %20 of the query is decoded here, so keyFile holds the path as the file system knows it,
    // with a real space.
    EXPECT_EQ(uri.keyFile, "/home/alice/.ssh/id vm");
    EXPECT_EQ(uri.knownHosts, "/home/alice/hosts");
    // keyfile and known_hosts go to fields of their own, which leaves mode and no_tty, in the
    // order written. This is an ASSERT because the next line indexes the vector.
    ASSERT_EQ(uri.passedOn.size(), 2u);
    EXPECT_EQ(uri.passedOn[0], (std::pair<std::string, std::string>{"mode", "direct"}));

    auto bare = ParseSshUri("qemu+ssh://server/session");
    EXPECT_EQ(bare.user, "");
    EXPECT_EQ(bare.port, 0);
    EXPECT_TRUE(bare.passedOn.empty());

    auto v6 = ParseSshUri("qemu+ssh://root@[fe80::1]:22/system");
    EXPECT_EQ(v6.host, "fe80::1");
    // The host is kept without its brackets, and UriHost puts them back. Without them the colons
    // of the address could not be told from the one before a port.
    EXPECT_EQ(platform::host::UriHost(v6), "[fe80::1]");
}

// Each case pairs an address with words the refusal must contain, so an address refused for some
// other reason still fails the test.
TEST(SshUri, RefusesWhatItDoesNotUnderstandAndSaysWhat) {
    struct Case {
        const char* uri;
        const char* said;
    };
    // The port cases sit just outside the range at both ends: 0 and 65536 are refused, as are 22x
    // with its trailing letter and a colon with nothing after it. A host or user that starts with
    // a dash is refused because a command line would read it as an option.
    const std::vector<Case> cases = {
        {"qemu:///session", "only qemu+ssh://"},
        {"qemu+libssh2://h/system", "only qemu+ssh://"},
        {"xen+ssh://h/system", "only qemu+ssh://"},
        {"qemu+ssh:///system", "names no server"},
        {"qemu+ssh://h", "names no path"},
        {"qemu+ssh://h/", "neither /system nor /session"},
        {"qemu+ssh://h/embed", "neither /system nor /session"},
        {"qemu+ssh://h:0/system", "port '0'"},
        {"qemu+ssh://h:65536/system", "port '65536'"},
        {"qemu+ssh://h:22x/system", "port '22x'"},
        {"qemu+ssh://h:/system", "port is empty"},
        {"qemu+ssh://-oProxyCommand=x/system", "not a host name"},
        {"qemu+ssh://h_1/system", "not a host name"},
        {"qemu+ssh://-l@h/system", "not a plain account name"},
        {"qemu+ssh://a%20b@h/system", "not a plain account name"},
        {"qemu+ssh://[zz::1]/system", "not an IPv6 address"},
        {"qemu+ssh://[::1/system", "no closing"},
        {"qemu+ssh://h/system?no_verify=1", "unknown host key"},
        {"qemu+ssh://h/system?known_hosts_verify=ignore", "unknown host key"},
        {"qemu+ssh://h/system?command=/tmp/evil", "chosen by the engine"},
        {"qemu+ssh://h/system?sshauth=password", "not one the engine knows"},
        {"qemu+ssh://h/system?keyfile=relative/key", "not an absolute path"},
        {"qemu+ssh://h/system?keyfile=/a&keyfile=/b", "given twice"},
        {"qemu+ssh://h/system?mode", "has no value"},
        {"qemu+ssh://h/system?&mode=direct", "empty entry"},
        {"qemu+ssh://h/system?keyfile=/a%2", "two hexadecimal digits"},
        {"qemu+ssh://h/system?keyfile=/a%00b", "NUL"},
        {"qemu+ssh://h/system#x", "fragment"},
        {"qemu+ssh://h/system?keyfile=/a b", "spaces or control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        try {
            ParseSshUri(c.uri);
            // Reached only when the parser returned without throwing. ADD_FAILURE records that and
            // lets the loop go on, so one run reports every address wrongly accepted.
            ADD_FAILURE() << "accepted";
        } catch (const platform::ServiceFailure& failure) {
            EXPECT_EQ(failure.code(), E_INVALIDARG);
            EXPECT_NE(std::string(failure.what()).find(c.said), std::string::npos) << failure.what();
            // The message has to quote the whole address as it was written, escapes included, so
            // that a person can find the entry it speaks of.
            EXPECT_NE(std::string(failure.what()).find(c.uri), std::string::npos) << failure.what();
        }
    }
}

TEST(SshClientConfig, ChecksHostKeysStrictlyAndEscapesPathsForSsh) {
    auto uri = ParseSshUri("qemu+ssh://bob@h:2200/system?keyfile=/keys/100%25%20mine&known_hosts=/k/hosts");
    std::string config = platform::host::SshClientConfig(uri, "/run/user/1/kivotos-ssh-x/control", "/home/bob");
    // The key path is escaped twice over: the URI's 100%25%20mine decodes to "100% mine", and the
    // configuration writes it as "100%% mine" because ssh expands percent signs in such values.
    // The newline closing each expected text makes the match cover the value's end, so Port 22001
    // would not pass for Port 2200.
    for (const char* line :
         {"StrictHostKeyChecking yes\n", "BatchMode yes\n", "UpdateHostKeys no\n",
          "ControlPath \"/run/user/1/kivotos-ssh-x/control\"\n", "UserKnownHostsFile \"/k/hosts\"\n",
          "IdentityFile \"/keys/100%% mine\"\n", "IdentitiesOnly yes\n", "User bob\n", "Port 2200\n"})
        EXPECT_NE(config.find(line), std::string::npos) << line;
    EXPECT_EQ(config.find("StrictHostKeyChecking no"), std::string::npos);

    // With nothing given in the query, the known hosts file is derived from the home folder passed
    // as the third argument, and no IdentityFile line is written at all.
    auto plain = ParseSshUri("qemu+ssh://h/session");
    std::string defaults = platform::host::SshClientConfig(plain, "/tmp/c", "/home/bob");
    EXPECT_NE(defaults.find("UserKnownHostsFile \"/home/bob/.ssh/known_hosts\"\n"), std::string::npos);
    EXPECT_EQ(defaults.find("IdentityFile"), std::string::npos);

    // A quote would end the quoted value early and a newline would start a directive of its own,
    // so both are refused rather than escaped.
    EXPECT_THROW(platform::host::SshConfigValue("/a\"b"), platform::ServiceFailure);
    EXPECT_THROW(platform::host::SshConfigValue("/a\nHost *"), platform::ServiceFailure);
}

}  // namespace
