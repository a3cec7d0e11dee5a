// Who connects and where: the Linux user is named as the process token names it
// (S-1-22-1-<uid>), and the computer by its host name.
#include <unistd.h>

#include <climits>
#include <string>

#include "kernel/UtfText.h"

#include "host/console/ConsoleService.h"

namespace platform::host {

std::string ConsoleUserSid() { return "S-1-22-1-" + std::to_string(static_cast<unsigned long>(getuid())); }

std::wstring ConsoleComputerName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return Utf8ToWide(name);
}

}  // namespace platform::host
