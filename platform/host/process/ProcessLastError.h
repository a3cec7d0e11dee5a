#pragma once
// Injected failures for the calls that report through a flag and the thread's last error.
#include <string_view>

#include <minwindef.h>

namespace platform::host {

// The Win32 code inside a Win32 HRESULT (0x8007xxxx); any other value as it stands.
DWORD Win32CodeFromHResult(HRESULT code) noexcept;

// True when a failure was injected for `function`; the last error is then set from its code.
bool TakeInjectedWin32Failure(std::string_view function);

}  // namespace platform::host
