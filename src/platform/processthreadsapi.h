#pragma once
// Identity of the calling thread and process.
#include "platform/wintypes.h"

DWORD GetCurrentThreadId() noexcept;
DWORD GetCurrentProcessId() noexcept;
