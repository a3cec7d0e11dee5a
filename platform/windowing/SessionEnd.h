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

// Declared for the Linux entry in platform/testing/SessionEnd.h.
std::shared_ptr<void> WatchSessionEnd(std::function<void(int status)> end);

}  // namespace platform::windowing
