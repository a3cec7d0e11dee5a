#pragma once
// mingw-w64 10's winerror.h, with the codes it lacks that the program names.
#include_next <winerror.h>

#ifndef E_BOUNDS
#define E_BOUNDS _HRESULT_TYPEDEF_(0x8000000BL)
#endif
