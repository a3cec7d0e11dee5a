#pragma once
// The program's one error vocabulary: statuses and last errors raised as hresult_error, and
// any exception being handled turned back into one.
#include <winrt/base.h>

// A negative status throws with the platform's text for the code.
void ThrowIfFailed(HRESULT status);
// Throws HRESULT_FROM_WIN32 of the thread's last error.
[[noreturn]] void ThrowLastError();

// Call inside a catch-all handler: classifies the exception being handled as an error object.
// Exceptions that are not standard exceptions propagate.
winrt::hresult_error ToHResultError();

// The exception being handled, whatever it is (call inside a catch-all block): what
// ToHResultError gives, else E_UNEXPECTED; the error, or only its code.
winrt::hresult_error ErrorOfCurrentException() noexcept;
HRESULT HResultOfCurrentException() noexcept;

// What the user is shown of an error: its own message, or the system's text for its code when
// it has none (a service may fail with a bare code).
winrt::hstring ErrorMessageText(const winrt::hresult_error& error);
