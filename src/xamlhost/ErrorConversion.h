#pragma once
#include <winrt/base.h>

// Call inside a catch-all handler: classifies the exception being handled as an error object.
// Exceptions that are not standard exceptions propagate.
winrt::hresult_error ToHResultError();

// What the user is shown of an error: its own message, or the system's text for its code when
// it has none (a service may fail with a bare code).
winrt::hstring ErrorMessageText(const winrt::hresult_error& error);
