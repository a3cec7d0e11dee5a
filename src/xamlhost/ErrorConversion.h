#pragma once
#include <winrt/base.h>

// Call inside a catch-all handler: classifies the exception being handled as an error object.
// Exceptions that are not standard exceptions propagate.
winrt::hresult_error ToHResultError();
