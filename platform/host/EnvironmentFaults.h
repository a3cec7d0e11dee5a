#pragma once
// Failures a whole run of the program can be started with, for trying out what the user sees
// when the host refuses: KIVOTOS_HOST_FAULTS="Function=Code[,Function=Code...]" makes every
// call of each named host function fail with the code (hexadecimal with 0x, or decimal), e.g.
// KIVOTOS_HOST_FAULTS=HcsGetServiceProperties=0x80370114.
#include <string_view>

namespace platform::host {

// Throws std::invalid_argument for a malformed setting.
void InjectFailuresFromSetting(std::string_view setting);
// Reads KIVOTOS_HOST_FAULTS; nothing when it is not set.
void InjectFailuresFromEnvironment();

}  // namespace platform::host
