#pragma once
// HRESULTs of the Host Compute Network service (facility 0x3B).
#include <minwindef.h>

#define HCN_E_NETWORK_NOT_FOUND static_cast<HRESULT>(0x803B0001)
#define HCN_E_ENDPOINT_NOT_FOUND static_cast<HRESULT>(0x803B0002)
#define HCN_E_INVALID_NETWORK static_cast<HRESULT>(0x803B000A)
#define HCN_E_INVALID_ENDPOINT static_cast<HRESULT>(0x803B000C)
#define HCN_E_ENDPOINT_ALREADY_ATTACHED static_cast<HRESULT>(0x803B0014)
#define HCN_E_INVALID_JSON static_cast<HRESULT>(0x803B001B)
