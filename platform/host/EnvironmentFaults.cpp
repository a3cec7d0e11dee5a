/*
 * Turns a comma-separated setting into injected failures that last until they are cleared, one for
 * each Function=Code entry.
 */
#include "EnvironmentFaults.h"

#include <linuxentry.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "FaultInjection.h"

namespace platform::host {

void InjectFailuresFromSetting(std::string_view setting) {
    std::size_t start = 0;
    while (start < setting.size()) {
        auto end = setting.find(',', start);
        std::string entry(setting.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        auto equals = entry.find('=');
        // An empty name, an empty code or an empty entry between two commas is refused, but a
        // single trailing comma passes because the loop ends there. Entries before a malformed one
        // are already registered.
        if (equals == std::string::npos || equals == 0 || equals + 1 == entry.size())
            throw std::invalid_argument("KIVOTOS_HOST_FAULTS: '" + entry + "' is not Function=Code");
        std::string code = entry.substr(equals + 1);
        char* rest = nullptr;
        // Base 0 also reads a leading 0 as octal: "010" is 8.
        unsigned long value = std::strtoul(code.c_str(), &rest, 0);
        if (*rest || value > 0xFFFFFFFFul)
            throw std::invalid_argument("KIVOTOS_HOST_FAULTS: '" + code + "' is not a code");
        InjectFailure(entry.substr(0, equals), static_cast<HRESULT>(static_cast<std::uint32_t>(value)), {}, -1);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

void InjectFailuresFromEnvironment() {
    const char* setting = std::getenv("KIVOTOS_HOST_FAULTS");
    if (setting && *setting) InjectFailuresFromSetting(setting);
}

}  // namespace platform::host
