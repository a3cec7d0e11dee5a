#pragma once
// The system's text for a code, as the platform's message lookup would give it.
#include <string>

#include <minwindef.h>

namespace platform {

// Known codes give the system's sentence; others a generic text naming the code.
std::wstring SystemMessageText(HRESULT code);

}  // namespace platform
