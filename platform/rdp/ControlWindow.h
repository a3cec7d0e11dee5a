#pragma once
// The window class of the control's own window, a child of its host window.
#include <winuser.h>

namespace platform::rdp {

inline constexpr wchar_t ControlWindowClassName[] = L"RdpClientDisplayWindow";

// Registers the class for the process; safe to repeat.
BOOL RegisterControlWindowClass() noexcept;

}  // namespace platform::rdp
