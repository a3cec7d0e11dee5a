// Starting work on a thread of its own.
#include "support/DetachedThread.h"
#include "support/SwallowedFailure.h"

#include <memory>

#include <process.h>
#include <winerror.h>
#include <winrt/base.h>

namespace {

unsigned ThreadProc(void* argument) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    try {
        (*work)();
    } catch (...) {
        // The work shows its own failures; one that escapes it (the error page itself
        // failing) has nobody left to be told, and must not end the program.
        TraceSwallowed("a detached thread's work");
    }
    return 0;
}

}  // namespace

UniqueHandle StartThread(std::function<void()> work) {
    auto record = std::make_unique<std::function<void()>>(std::move(work));
    UINT_PTR thread = _beginthreadex(nullptr, 0, ThreadProc, record.get(), 0, nullptr);
    if (!thread) throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES));
    record.release();
    return UniqueHandle(reinterpret_cast<HANDLE>(thread));
}

void StartDetachedThread(std::function<void()> work) { StartThread(std::move(work)); }
