#pragma once
// The enhanced session's redirections that this computer has nothing for (serial ports,
// printers, point-of-service devices): said to the person rather than quietly dropped.
#include <string>

#include "rdp/RdpSettings.h"

namespace platform::rdp {

// "Not available on this computer: serial ports, printers", naming only what the settings ask
// for; empty when they ask for none of them.
std::string UnavailableRedirections(const SettingStore& settings);

// The first enhanced session of the process says it once on the trace (KIVOTOS_HOST_TRACE=1).
void TraceUnavailableRedirectionsOnce(const std::string& notice);

}  // namespace platform::rdp
