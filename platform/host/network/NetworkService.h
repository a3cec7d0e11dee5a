#pragma once
// The host's network service: one default switch network and the endpoints on it, kept in the
// host state so that every process of the host sees the same endpoints.
#include <string>
#include <vector>

#include <minwindef.h>

namespace platform::host {

// {C08CB7B8-9B3C-408E-8E30-5E16A3AEB444}
inline constexpr GUID DefaultSwitchNetworkGuid = {0xC08CB7B8,
                                                  0x9B3C,
                                                  0x408E,
                                                  {0x8E, 0x30, 0x5E, 0x16, 0xA3, 0xAE, 0xB4, 0x44}};

// MAC addresses the service hands out are 00-15-5D-xx-xx-xx.
inline constexpr const char* GeneratedMacPrefix = "00-15-5D";

struct NetworkEndpointRecord {
    std::string id;       // lower-case GUID text, no braces
    std::string network;  // the same form
    std::string owner;
    std::string macAddress;  // upper-case, dash separated
};

// The endpoints the host holds now, in id order.
std::vector<NetworkEndpointRecord> NetworkEndpoints();

}  // namespace platform::host
