#pragma once
// Threads started through the C runtime. The handle is waitable (signalled when the thread
// has ended) and is closed with CloseHandle.
#include <minwindef.h>

using _beginthreadex_proc_type = unsigned (*)(void*);

// Starts `start(argument)` on a new thread; 0 (with errno set) when no thread can be made.
// Suspended starts are not supported. `threadId`, when given, receives 0.
UINT_PTR _beginthreadex(void* security, unsigned stackSize, _beginthreadex_proc_type start, void* argument,
                        unsigned flags, unsigned* threadId) noexcept;

// The exit code of an ended thread (STILL_ACTIVE while it runs).
#define STILL_ACTIVE 259u
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) noexcept;
