/*
 * Gives tests a view of the window system's shared state and a few ways to change it. The
 * functions look up or change that state under the mutex of GlobalState() and hand out values, not
 * window records, so nothing guarded is used after the lock is released. ResetThreadWindows works
 * in two stages: it destroys windows without holding the lock itself, then locks to empty the
 * thread's queue.
 */
#include "testing/WindowingTest.h"

#include <processthreadsapi.h>

#include "windowing/WindowSystem.h"

namespace platform::windowing {

using namespace detail;

std::optional<WindowDescription> DescribeWindow(HWND window) {
    Lock lock(GlobalState().mutex);
    auto record = FindWindowLocked(window);
    if (!record) return std::nullopt;
    return DescribeLocked(*record);
}

// Class names are compared folded, the text exactly. Leaving the text out matches any text,
// whereas passing an empty string matches only windows whose text is empty.
std::vector<HWND> FindWindows(const std::wstring& className, const std::optional<std::wstring>& text) {
    Lock lock(GlobalState().mutex);
    std::vector<HWND> result;
    std::wstring folded = FoldClassName(className);
    for (auto& [value, window] : GlobalState().windows)
        if (FoldClassName(window->windowClass->name) == folded && (!text || window->text == *text))
            result.push_back(window->handle);
    return result;
}

std::optional<MARGINS> GetFrameExtension(HWND window) {
    Lock lock(GlobalState().mutex);
    auto record = FindWindowLocked(window);
    if (!record) return std::nullopt;
    return record->frameExtension;
}

std::optional<WTA_OPTIONS> GetNonClientThemeOptions(HWND window) {
    Lock lock(GlobalState().mutex);
    auto record = FindWindowLocked(window);
    if (!record) return std::nullopt;
    return record->themeOptions;
}

void SetDwmAttributeSupported(DWORD attribute, bool supported) {
    Lock lock(GlobalState().mutex);
    // The set holds the exceptions: an attribute counts as supported unless it is listed, which is
    // why clearing the set restores the default.
    if (supported)
        GlobalState().unsupportedFrameAttributes.erase(attribute);
    else
        GlobalState().unsupportedFrameAttributes.insert(attribute);
}

void ResetDwmAttributeSupport() {
    Lock lock(GlobalState().mutex);
    GlobalState().unsupportedFrameAttributes.clear();
}

std::optional<Fill> GetLastFill(HWND window) {
    Lock lock(GlobalState().mutex);
    auto record = FindWindowLocked(window);
    if (!record) return std::nullopt;
    return record->lastFill;
}

bool NeedsPaint(HWND window) {
    Lock lock(GlobalState().mutex);
    auto record = FindWindowLocked(window);
    return record && record->needsPaint;
}

void ResetThreadWindows() {
    DWORD self = GetCurrentThreadId();
    for (auto& window : ListTopLevelWindows(self)) {
        // The list was made before the first window was destroyed, and destroying an owner takes
        // its owned windows with it, so a later handle may already be gone.
        if (!IsWindow(window.window)) continue;
        // An exception out of one window's destruction must not keep the remaining windows alive.
        try {
            DestroyWindow(window.window);
        } catch (...) {
        }
    }
    // The queue is emptied after the windows are gone, because their procedures may just have
    // posted messages, set timers or asked to quit, and the next test would receive those.
    auto queue = CurrentQueue();
    Lock lock(GlobalState().mutex);
    queue->posted.clear();
    queue->sent.clear();
    queue->timers.clear();
    queue->quitPending = false;
    queue->active = queue->focus = nullptr;
    queue->newBits = 0;
    for (auto& key : queue->keyState) key = 0;
}

}  // namespace platform::windowing
