#pragma once
// Status codes of the kernel's own calls. (On Windows the NTSTATUS type itself comes with the
// headers that windows.h brings in.)
#include <minwindef.h>

using NTSTATUS = LONG;

#define STATUS_SUCCESS static_cast<NTSTATUS>(0x00000000)
#define STATUS_INVALID_PARAMETER static_cast<NTSTATUS>(0xC000000D)
