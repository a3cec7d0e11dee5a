#pragma once
// The end of the session as the windows hear of it: WM_ENDSESSION to every top-level window.
#include <cstddef>
#include <functional>
#include <memory>

#include <windef.h>

namespace platform::windowing {

// Notifies every top-level window (without waiting for any) that the session ends for
// `reason` (ENDSESSION_*); how many there were.
std::size_t NotifySessionEnd(LPARAM reason);

// WatchSessionEnd, for the Linux entry point, is declared in <linuxentry.h>.

}  // namespace platform::windowing
