// The top-level windows as the desktop lists them.
#include "windowing/DesktopLayout.h"

#include "windowing/WindowSystem.h"

namespace platform::windowing {

using namespace detail;

// Zero for `threadId` selects the windows of every thread. The descriptions are all built under
// one lock, so they agree with each other, though windows may change once it returns.
std::vector<WindowDescription> ListTopLevelWindows(DWORD threadId) {
    Lock lock(GlobalState().mutex);
    std::vector<WindowDescription> result;
    for (auto& [value, window] : GlobalState().windows)
        if (!(window->style & WS_CHILD) && (threadId == 0 || window->threadId == threadId))
            result.push_back(DescribeLocked(*window));
    return result;
}

}  // namespace platform::windowing
