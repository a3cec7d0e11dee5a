#pragma once
// The running process, its threads and its access token.
#include <winnt.h>

DWORD GetCurrentThreadId() noexcept;

// A pseudo handle that always names the calling process; closing it does nothing.
HANDLE GetCurrentProcess() noexcept;
DWORD GetCurrentProcessId() noexcept;
// The token is a handle closed with CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) noexcept;

#define STILL_ACTIVE 259u

// Ends the process at once with `exitCode`: other threads stop where they are and nothing of
// the process is torn down. A parent that waits for the process reads the whole code.
[[noreturn]] void ExitProcess(UINT exitCode) noexcept;
// STILL_ACTIVE while the process runs.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) noexcept;
