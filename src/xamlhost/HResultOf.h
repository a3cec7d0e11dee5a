#pragma once
#include <winrt/base.h>

// The code of the exception being handled (call inside a catch-all block): an error object's
// own code, the code ToHResultError gives a standard exception, else E_UNEXPECTED.
HRESULT HResultOfCurrentException() noexcept;
