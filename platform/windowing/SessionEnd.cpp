// The end of the session, told to each top-level window on its own thread.
#include "windowing/SessionEnd.h"

#include <signal.h>

#include <chrono>
#include <utility>

#include <linuxentry.h>
#include <winuser.h>

#include "kernel/SessionEndSignals.h"

#include "windowing/WindowSystem.h"

namespace {

// A save of a large machine takes most of it; a power off and the guest state written back the rest.
constexpr std::chrono::seconds CloseLimit(90);

}  // namespace

namespace platform::windowing {

std::size_t NotifySessionEnd(LPARAM reason) {
    using namespace detail;
    std::size_t notified = 0;
    std::vector<HWND> windows;
    {
        auto& state = GlobalState();
        Lock lock(state.mutex);
        for (auto& [value, window] : state.windows)
            if (!(window->style & WS_CHILD) && !window->destroying) windows.push_back(window->handle);
    }
    for (HWND window : windows)
        if (SendNotifyMessageW(window, WM_ENDSESSION, TRUE, reason)) ++notified;
    return notified;
}

std::shared_ptr<void> WatchSessionEnd(std::function<void(int status)> end) {
    auto close = [](int signal) {
        // A hang-up is the end of the user's session; the others ask this program alone to close.
        LPARAM reason = signal == SIGHUP ? static_cast<LPARAM>(ENDSESSION_LOGOFF) : ENDSESSION_CLOSEAPP;
        return NotifySessionEnd(reason) > 0;
    };
    return std::make_shared<SessionEndWatch>(close, std::move(end), CloseLimit);
}

}  // namespace platform::windowing
