#pragma once
// Endpoints of the host network service behind the machine's network adapters. The adapter
// record holds the only state: its EndpointId is the endpoint's GUID.
#include <string>
#include <string_view>

#include <minwindef.h>

#include "config/VmConfig.h"

// The host's default switch network, {C08CB7B8-9B3C-408E-8E30-5E16A3AEB444}.
extern const GUID DefaultSwitchNetworkId;

// The endpoint settings document (compact JSON); `macAddress` is sent only when set.
std::string BuildEndpointSettingsDocument(std::string_view owner, std::string_view macAddress);

// Reads a GUID written as 36 characters (8-4-4-4-12) or as those 36 inside braces or
// parentheses. Throws winrt::hresult_invalid_argument otherwise.
GUID ParseEndpointId(std::string_view text);

// Gives the adapter an endpoint on the default network: an empty EndpointId first receives a
// new id (kept even when creation then fails), and MacAddress becomes the address the service
// reports. Throws on failure; every handle is closed on every path.
void CreateNetworkEndpoint(const std::string& owner, NetworkAdapterSettings& adapter);

// Removes the endpoint the adapter names, if any. Never throws: an endpoint that is already
// gone, an unreadable id or a refusing service all leave nothing to do.
void DeleteNetworkEndpoint(const NetworkAdapterSettings& adapter) noexcept;
