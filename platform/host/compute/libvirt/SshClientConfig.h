#pragma once
// The ssh client's configuration for one connection: every ssh the engine runs for it (the
// master, its control commands, remote commands and libvirt's own) reads this one file and
// nothing of the user's ~/.ssh/config, so that none of them can check less than the master.
#include <string>

#include "host/compute/libvirt/SshUri.h"

namespace platform::host {

// The file's text: the control socket, host keys checked strictly against the user's known
// hosts (never added to), no prompts, the URI's user, port and key.
std::string SshClientConfig(const SshUri& uri, const std::string& controlPath, const std::string& homeFolder);
// A value as ssh's configuration reads it back: in double quotes, '%' doubled (ssh expands
// %-tokens in paths). A value holding '"', a line break or NUL cannot be written and is
// refused (ServiceFailure).
std::string SshConfigValue(const std::string& value);

}  // namespace platform::host
