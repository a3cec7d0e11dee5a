#pragma once
// Words for the server's shell: ssh hands the server one line that the user's login shell reads,
// so every word of a command is quoted here, by one rule, before it leaves.
#include <string>
#include <vector>

namespace platform::host {

// The word in single quotes (a quote inside as '\''), which a POSIX shell reads back as exactly
// that word: nothing in it is expanded. A NUL cannot be passed and is refused (ServiceFailure).
std::string QuoteForRemoteShell(const std::string& word);
// The command line for `argv`, each word quoted; an empty argv is refused.
std::string RemoteCommandLine(const std::vector<std::string>& argv);

}  // namespace platform::host
