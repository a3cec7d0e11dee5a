/*
 * Lets threads pause, signal each other through events and measure elapsed time; the waits report
 * by return code which handle ended them, or why none did.
 */
#pragma once
// Waits, events and the tick count.
#include <minwindef.h>

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

ULONGLONG GetTickCount64() noexcept;
// Wraps to 0 after about 49.7 days, so compare times by unsigned subtraction or use
// GetTickCount64.
DWORD GetTickCount() noexcept;
void Sleep(DWORD milliseconds) noexcept;
DWORD SleepEx(DWORD milliseconds, BOOL alertable) noexcept;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) noexcept;
BOOL SetEvent(HANDLE event) noexcept;
BOOL ResetEvent(HANDLE event) noexcept;

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) noexcept;
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) noexcept;
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) noexcept;
