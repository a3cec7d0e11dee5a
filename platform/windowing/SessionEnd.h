#pragma once
// The end of the session as the windows hear of it: WM_ENDSESSION to every top-level window.
#include <cstddef>
#include <functional>
#include <memory>

#include <windef.h>

namespace platform {
// First thing in main: no thread may start before it, or that thread dies of the signals
// (kernel/SessionEndSignals.h).
void BlockSessionEndSignals() noexcept;
}  // namespace platform

namespace platform::windowing {

// Notifies every top-level window (without waiting for any) that the session ends for
// `reason` (ENDSESSION_*); how many there were.
std::size_t NotifySessionEnd(LPARAM reason);

// For the Linux entry point. While the result lives, the first of SIGTERM, SIGHUP and SIGINT
// tells every top-level window that the session ends (`end` with 0 when there is none: nothing
// to close); a second signal, or a close that takes longer than a save and a power off may,
// runs `end` with 128 + the signal. `end` must not return. The signals must be blocked first
// (BlockSessionEndSignals, kernel/SessionEndSignals.h), before any thread starts.
std::shared_ptr<void> WatchSessionEnd(std::function<void(int status)> end);

}  // namespace platform::windowing
