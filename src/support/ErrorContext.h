#pragma once
// An error told with what was being done when it came: its own code and text first, as the
// error page shows every error, then a line naming the file and the step.
#include <string>

#include <winrt/base.h>

// `error`'s code, its text (the system's for its code when it has none), then `what` below it.
winrt::hresult_error WithWhatWasTried(const winrt::hresult_error& error, const std::wstring& what);
// A failed status as ThrowIfFailed throws it, with `what` below its text.
void ThrowIfFailedWhile(HRESULT status, const std::wstring& what);
