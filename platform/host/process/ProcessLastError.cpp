#include "host/process/ProcessLastError.h"

#include <errhandlingapi.h>

#include "host/FaultInjection.h"

namespace platform::host {

DWORD Win32CodeFromHResult(HRESULT code) noexcept {
    auto value = static_cast<DWORD>(code);
    // 0x80070005 becomes 5, while 0x80004005 has another prefix and stays whole.
    return (value & 0xFFFF0000u) == 0x80070000u ? (value & 0xFFFFu) : value;
}

bool TakeInjectedWin32Failure(std::string_view function) {
    auto failure = TakeInjectedFailure(function);
    if (!failure) return false;
    SetLastError(Win32CodeFromHResult(failure->code));
    return true;
}

}  // namespace platform::host
