#pragma once
// The thread's last error.
#include <minwindef.h>

DWORD GetLastError() noexcept;
void SetLastError(DWORD code) noexcept;
