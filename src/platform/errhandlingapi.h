#pragma once
// The thread's last error.
#include "platform/wintypes.h"

DWORD GetLastError() noexcept;
void SetLastError(DWORD code) noexcept;
