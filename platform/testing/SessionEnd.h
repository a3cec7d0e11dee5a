#pragma once
// The end of the session, for the Linux entry point (the window system implements it): the
// signals a logout, a service manager or a terminal sends (SIGTERM, SIGHUP, SIGINT) reach the
// program's windows as WM_ENDSESSION, so that they close as they would when asked.
#include <functional>
#include <memory>

namespace platform {
// First thing in main: no thread may start before it, or that thread dies of the signals.
void BlockSessionEndSignals() noexcept;
}  // namespace platform

namespace platform::windowing {

// While the result lives, the first signal tells every top-level window that the session ends
// (`end` with 0 when there is none: nothing to close); a second signal, or a close that takes
// longer than a save and a power off may, runs `end` with 128 + the signal. `end` must not return.
std::shared_ptr<void> WatchSessionEnd(std::function<void(int status)> end);

}  // namespace platform::windowing
