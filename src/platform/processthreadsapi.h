#pragma once
// The running process, its threads and its access token.
#include "platform/winnt.h"

DWORD GetCurrentThreadId() noexcept;

// A pseudo handle that always names the calling process; closing it does nothing.
HANDLE GetCurrentProcess() noexcept;
DWORD GetCurrentProcessId() noexcept;
// The token is a handle closed with CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) noexcept;
