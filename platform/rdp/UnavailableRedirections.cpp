// What the enhanced session cannot carry here, in words.
#include "rdp/UnavailableRedirections.h"

#include <atomic>
#include <cstdio>

#include "host/compute/ComputeHost.h"

namespace platform::rdp {

namespace {

struct Unavailable {
    const wchar_t* setting;
    const char* words;
};
// In the order the settings come in the configuration.
constexpr Unavailable UnavailableHere[] = {
    {L"RedirectPrinters", "printers"},
    {L"RedirectPorts", "serial ports"},
    {L"RedirectPOSDevices", "point-of-service devices"},
};

}  // namespace

std::string UnavailableRedirections(const SettingStore& settings) {
    std::string list;
    for (const auto& redirection : UnavailableHere) {
        if (!settings.Bool(redirection.setting)) continue;
        list += list.empty() ? "Not available on this computer: " : ", ";
        list += redirection.words;
    }
    return list;
}

void TraceUnavailableRedirectionsOnce(const std::string& notice) {
    static std::atomic<bool> said{false};
    if (notice.empty() || !host::ComputeHostTraceEnabled() || said.exchange(true)) return;
    std::fprintf(stderr, "[display] %s\n", notice.c_str());
}

}  // namespace platform::rdp
