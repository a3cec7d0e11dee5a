#pragma once
// A libvirt URI with the ssh transport (qemu+ssh://[USER@]HOST[:PORT]/PATH?...), read strictly:
// what the engine does not understand is refused, so that no part of it is passed on unread.
#include <string>
#include <utility>
#include <vector>

namespace platform::host {

struct SshUri {
    std::string user;        // empty: ssh's own choice (the local user's name)
    std::string host;        // a name or an IPv4 address, or an IPv6 address without its brackets
    int port = 0;            // 0: ssh's own (22)
    std::string path;        // "/system" or "/session"
    std::string keyFile;     // keyfile=: the private key to log in with; empty for ssh's defaults
    std::string knownHosts;  // known_hosts=: the host keys to check against; empty for ~/.ssh/known_hosts
    // Parameters for libvirt's own side of the connection (mode, socket, netcat, proxy, name,
    // no_tty), decoded, in their order.
    std::vector<std::pair<std::string, std::string>> passedOn;
};

// Throws ServiceFailure (E_INVALIDARG) with a text that names what is wrong.
SshUri ParseSshUri(const std::string& uri);

// The host as a URI writes it: an IPv6 address in brackets.
std::string UriHost(const SshUri& uri);
// A value as a URI query writes it: everything but unreserved characters and '/' percent-encoded.
std::string UriQueryValue(const std::string& value);

}  // namespace platform::host
