// Starting work on a thread of its own that nobody waits for.
#include "support/DetachedThread.h"

#include <memory>

#include <handleapi.h>
#include <process.h>
#include <winerror.h>
#include <winrt/base.h>

namespace {

unsigned DetachedThreadProc(void* argument) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    try {
        (*work)();
    } catch (...) {
        // The work shows its own failures; one that escapes it (the error page itself
        // failing) has nobody left to be told, and must not end the program.
    }
    return 0;
}

}  // namespace

void StartDetachedThread(std::function<void()> work) {
    auto record = std::make_unique<std::function<void()>>(std::move(work));
    UINT_PTR thread = _beginthreadex(nullptr, 0, DetachedThreadProc, record.get(), 0, nullptr);
    if (!thread) throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES));
    record.release();
    CloseHandle(reinterpret_cast<HANDLE>(thread));
}
