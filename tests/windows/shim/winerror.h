#pragma once
// mingw-w64 10's winerror.h, with the codes it lacks that the program names.
#include_next <winerror.h>

#ifndef E_BOUNDS
#define E_BOUNDS _HRESULT_TYPEDEF_(0x8000000BL)
#endif

// The compute service's codes (facility 0x37), which mingw-w64 10 has none of.
#ifndef HCS_E_SERVICE_NOT_AVAILABLE
#define HCS_E_SERVICE_NOT_AVAILABLE _HRESULT_TYPEDEF_(0x80370114L)
#endif
#ifndef HCS_E_ACCESS_DENIED
#define HCS_E_ACCESS_DENIED _HRESULT_TYPEDEF_(0x8037011BL)
#endif
#ifndef HCS_E_UNEXPECTED_EXIT
#define HCS_E_UNEXPECTED_EXIT _HRESULT_TYPEDEF_(0x80370106L)
#endif
#ifndef HCS_E_OPERATION_TIMEOUT
#define HCS_E_OPERATION_TIMEOUT _HRESULT_TYPEDEF_(0x80370118L)
#endif
