#pragma once
// MAC addresses as the network service reads and writes them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

using MacAddress = std::array<std::uint8_t, 6>;

// Six pairs of hexadecimal digits of either case, separated throughout by '-' or throughout
// by ':'. Nothing else is accepted.
std::optional<MacAddress> ParseMacAddress(std::string_view text);
// Upper case, dash separated: "00-15-5D-0A-1B-2C".
std::string FormatMacAddress(const MacAddress& address);
// An endpoint needs an individual address: not a group (multicast, broadcast) and not zero.
bool IsAssignableMacAddress(const MacAddress& address);

}  // namespace platform::host
