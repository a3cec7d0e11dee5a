// Threads: the C runtime's thread start, thread exit codes and thread ids.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include <process.h>
#include <processthreadsapi.h>

#include "kernel/KernelObject.h"
#include "kernel/ThreadStart.h"

namespace {

// The object behind a program thread's handle. Once ended it stays signaled, since no wait resets
// it, so later waits succeed too.
class ThreadObject final : public platform::KernelObject {
public:
    bool IsSignaled() const override { return ended_; }
    void End(unsigned code) {
        platform::ChangeSignalState([&] {
            exitCode_ = code;
            ended_ = true;
        });
    }
    DWORD ExitCode() const {
        DWORD code = STILL_ACTIVE;
        // Nothing changes here; the call is made for the wait lock, under which End sets the code
        // and the flag together.
        platform::ChangeSignalState([&] { code = ended_ ? exitCode_ : STILL_ACTIVE; });
        return code;
    }

private:
    // Kept apart from the exit code, since a thread may itself return STILL_ACTIVE (259).
    bool ended_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
};

}  // namespace

UINT_PTR _beginthreadex(void*, unsigned, _beginthreadex_proc_type start, void* argument, unsigned flags,
                        unsigned* threadId) noexcept {
    if (threadId) *threadId = 0;
    if (!start || flags != 0) {
        errno = EINVAL;
        return 0;
    }
    try {
        // Shared by the running thread and the handle: closing the handle early still leaves End a
        // live object, and the exit code outlasts the thread while the handle is open.
        auto object = std::make_shared<ThreadObject>();
        // A thread of the program: what escapes it ends the process, as on Windows.
        platform::StartThread(
            "program", [object, start, argument] { object->End(start(argument)); },
            platform::EscapingFailure::EndsProgram)
            .detach();
        return reinterpret_cast<UINT_PTR>(platform::InsertHandle(object));
    } catch (const std::system_error&) {
        errno = EAGAIN;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    return 0;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) noexcept {
    auto object = platform::ReferenceHandle<ThreadObject>(thread);
    if (!object || !exitCode) {
        // ReferenceHandle has already set the error for a bad handle, so only the null pointer is
        // reported here.
        if (object) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}

DWORD GetCurrentThreadId() noexcept {
    thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
    return id;
}
