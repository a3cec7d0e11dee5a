// The user's data home of the XDG base directories.
#include "kernel/UserDataHome.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::string UserDataHome() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return data;
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home) + "/.local/share";
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
        return std::string(entry->pw_dir) + "/.local/share";
    return {};
}

}  // namespace platform
