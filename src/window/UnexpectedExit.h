#pragma once
// A machine that ended without anyone asking: its exit notice says what ended it.
#include <optional>
#include <string>

#include <winrt/base.h>

// The failure an exit notice reports when the machine exited unexpectedly ("UnexpectedExit"),
// with the service's status and message; none for an exit the guest or the user asked for, or a
// notice that cannot be read.
std::optional<winrt::hresult_error> UnexpectedExitError(const std::wstring& eventData);
