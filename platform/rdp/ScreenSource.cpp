// The table of what each control window shows.
#include "rdp/ScreenSource.h"

#include <map>
#include <mutex>

#include <winuser.h>

namespace platform::rdp {

namespace {

// A window without an entry has no session; the mutex guards each lookup and change of the map.
struct SourceTable {
    std::mutex mutex;
    std::map<HWND, ScreenSource> sources;
};

SourceTable& Sources() {
    // Never destroyed: the control's threads may still publish while the process exits.
    static auto* table = new SourceTable;
    return *table;
}

}  // namespace

std::optional<ScreenSource> ScreenSourceOf(HWND controlWindow) {
    auto& table = Sources();
    std::lock_guard lock(table.mutex);
    auto found = table.sources.find(controlWindow);
    if (found == table.sources.end()) return std::nullopt;
    // Returns a copy made under the lock, so a later publish can't change what the caller holds.
    return found->second;
}

void PublishScreenSource(HWND controlWindow, std::optional<ScreenSource> source) {
    if (!controlWindow) return;
    {
        auto& table = Sources();
        std::lock_guard lock(table.mutex);
        auto found = table.sources.find(controlWindow);
        // Two absent states count as equal too, so clearing a window that has no entry causes no
        // repaint. Past this check, an empty source means `found` is a real entry and can be
        // erased.
        bool same = source ? found != table.sources.end() && found->second == *source : found == table.sources.end();
        if (same) return;
        if (source)
            table.sources.insert_or_assign(controlWindow, *source);
        else
            table.sources.erase(found);
    }
    // Runs after the lock is released, so painting that calls ScreenSourceOf can't block on this
    // mutex.
    InvalidateRect(controlWindow, nullptr, FALSE);
}

bool PostControlGesture(HWND controlWindow, ControlGesture gesture) {
    return controlWindow && PostMessageW(controlWindow, ControlGestureMessage, static_cast<WPARAM>(gesture), 0);
}

}  // namespace platform::rdp
