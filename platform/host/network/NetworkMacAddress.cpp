/*
 * Parses, prints and checks MAC addresses held as six bytes; text that departs from the accepted
 * form at any point yields nothing, not a partial address.
 */
#include "host/network/NetworkMacAddress.h"

#include <cstdio>

namespace platform::host {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<MacAddress> ParseMacAddress(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    const char separator = text[2];
    if (separator != '-' && separator != ':') return std::nullopt;
    MacAddress address{};
    for (std::size_t i = 0; i < address.size(); ++i) {
        // Each byte spans three characters with its separator: byte 2 checks text[5], then reads
        // its digits from text[6] and text[7].
        std::size_t at = i * 3;
        if (i > 0 && text[at - 1] != separator) return std::nullopt;
        int high = HexValue(text[at]);
        int low = HexValue(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        address[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return address;
}

std::string FormatMacAddress(const MacAddress& address) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    return text;
}

bool IsAssignableMacAddress(const MacAddress& address) {
    // The lowest bit of the first byte marks a group address: 01 and FF are refused, 00 and 02
    // pass.
    if (address[0] & 0x01) return false;
    for (auto byte : address)
        if (byte != 0) return true;
    return false;
}

}  // namespace platform::host
