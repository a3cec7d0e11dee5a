#pragma once
// Linux failures expressed as the Win32 codes a Windows host reports for them.
#include <minwindef.h>

namespace platform {

DWORD Win32ErrorFromErrno(int error) noexcept;
// Sets the thread's last error from errno (or the given value) and returns it.
DWORD SetLastErrorFromErrno() noexcept;
DWORD SetLastErrorFromErrno(int error) noexcept;

}  // namespace platform
