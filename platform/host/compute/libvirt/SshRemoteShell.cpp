// Quoting commands for the server's shell.
#include "host/compute/libvirt/SshRemoteShell.h"

#include <winerror.h>

#include "kernel/ServiceFailure.h"

namespace platform::host {

// Builds one line for a POSIX shell from a list of words: RemoteCommandLine joins with single
// spaces what QuoteForRemoteShell has wrapped, so an empty word survives as ''.
std::string QuoteForRemoteShell(const std::string& word) {
    if (word.find('\0') != std::string::npos)
        throw ServiceFailure(E_INVALIDARG,
                             "A word of a command for the server holds a NUL character, which no "
                             "command can be given.");
    std::string quoted = "'";
    for (char c : word) {
        // Single quotes know no escape, so the quoting is closed, an escaped quote added, and the
        // quoting reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string RemoteCommandLine(const std::vector<std::string>& argv) {
    if (argv.empty()) throw ServiceFailure(E_INVALIDARG, "A command for the server needs at least its program.");
    std::string line;
    for (const auto& word : argv) line += (line.empty() ? "" : " ") + QuoteForRemoteShell(word);
    return line;
}

}  // namespace platform::host
