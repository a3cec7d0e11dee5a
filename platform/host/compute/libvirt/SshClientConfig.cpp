// The per-connection ssh client configuration.
#include "host/compute/libvirt/SshClientConfig.h"

#include <winerror.h>

#include "kernel/ServiceFailure.h"

namespace platform::host {

std::string SshConfigValue(const std::string& value) {
    if (value.find_first_of(std::string("\"\n\r\0", 4)) != std::string::npos)
        throw ServiceFailure(E_INVALIDARG, "The path '" + value +
                                               "' cannot be given to ssh: it holds a double quote or a line break.");
    std::string escaped = "\"";
    for (char c : value) {
        if (c == '%') escaped += '%';
        escaped += c;
    }
    return escaped + "\"";
}

std::string SshClientConfig(const SshUri& uri, const std::string& controlPath, const std::string& homeFolder) {
    std::string text;
    auto line = [&](const std::string& key, const std::string& value) { text += key + " " + value + "\n"; };
    line("ControlPath", SshConfigValue(controlPath));
    line("ControlMaster", "no");
    line("ControlPersist", "no");
    // Never a prompt: the program has no terminal, and a question nobody sees hangs the start.
    line("BatchMode", "yes");
    line("StrictHostKeyChecking", "yes");
    line("UpdateHostKeys", "no");
    line("UserKnownHostsFile",
         SshConfigValue(uri.knownHosts.empty() ? homeFolder + "/.ssh/known_hosts" : uri.knownHosts));
    if (!uri.keyFile.empty()) {
        line("IdentityFile", SshConfigValue(uri.keyFile));
        line("IdentitiesOnly", "yes");
    }
    if (!uri.user.empty()) line("User", uri.user);
    if (uri.port != 0) line("Port", std::to_string(uri.port));
    // A forward that cannot be made is an error, not a warning in a log nobody reads.
    line("ExitOnForwardFailure", "yes");
    line("ConnectTimeout", "15");
    // A server that stops answering ends the connection in about 15 s rather than never.
    line("ServerAliveInterval", "5");
    line("ServerAliveCountMax", "3");
    line("LogLevel", "ERROR");
    return text;
}

}  // namespace platform::host
