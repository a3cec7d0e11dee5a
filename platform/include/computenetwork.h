#pragma once
// Host Compute Network API. Every returned string is allocated with CoTaskMemAlloc and freed by
// the caller with CoTaskMemFree.
#include <minwindef.h>

using HCN_NETWORK = void*;
using HCN_ENDPOINT = void*;

HRESULT WINAPI HcnOpenNetwork(REFGUID id, HCN_NETWORK* network, PWSTR* errorRecord) noexcept;
HRESULT WINAPI HcnCloseNetwork(HCN_NETWORK network) noexcept;
HRESULT WINAPI HcnCreateEndpoint(HCN_NETWORK network, REFGUID id, PCWSTR settings, HCN_ENDPOINT* endpoint,
                                 PWSTR* errorRecord) noexcept;
HRESULT WINAPI HcnQueryEndpointProperties(HCN_ENDPOINT endpoint, PCWSTR query, PWSTR* properties,
                                          PWSTR* errorRecord) noexcept;
HRESULT WINAPI HcnDeleteEndpoint(REFGUID id, PWSTR* errorRecord) noexcept;
HRESULT WINAPI HcnCloseEndpoint(HCN_ENDPOINT endpoint) noexcept;
