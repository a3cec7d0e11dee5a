/*
 * Identifies a thread by its kernel id, fetched once per thread and then cached.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/processthreadsapi.h"

DWORD GetCurrentThreadId() noexcept {
    thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
    return id;
}
