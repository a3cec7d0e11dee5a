/*
 * Keeps one process-wide table of machine screens, keyed by folded runtime id, and has the console
 * service refresh a machine's sessions when its entry changes. An engine registers a screen and
 * holds a move-only registration, whose serial ties it to that one entry. Its setters and the
 * activity call go through ChangeEntry, which edits under the registry's mutex and refreshes the
 * sessions after releasing it. Sockets set by hand live in a second table and cover the engine's
 * own on borrowed entries. Readers get a copy of the screen.
 */
#include "host/console/GuestScreenRegistry.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "host/compute/ComputeText.h"
#include "host/console/ConsoleService.h"

namespace platform::host {

namespace {

struct Entry {
    std::uint64_t serial = 0;
    RegisteredGuestScreen screen;
    // Kept apart from screen.Sockets, so that these can be shown again once a set given by hand is
    // withdrawn.
    GuestScreenSockets own;  // what the engine registered
    bool borrowed = false;
};

struct Registry {
    std::mutex mutex;
    // Raised before use, so the first registration gets 1 and 0 stays free to mean "none" in a
    // registration and "any" in ChangeEntry.
    std::uint64_t lastSerial = 0;
    std::map<std::string, Entry, std::less<>> entries;              // by folded runtime id
    std::map<std::string, GuestScreenSockets, std::less<>> byHand;  // by folded compute system id

    // The sockets the entry shows: its own, or for a borrowed screen the one set by hand.
    void Resolve(Entry& entry) {
        // Starts from the engine's own sockets each time, which is what undoes an earlier set by
        // hand. The caller holds the mutex, since byHand is read here.
        entry.screen.Sockets = entry.own;
        if (!entry.borrowed) return;
        auto set = byHand.find(FoldCase(entry.screen.ComputeSystemId));
        if (set != byHand.end()) entry.screen.Sockets = set->second;
    }
};

Registry& TheRegistry() {
    // Never destroyed: engine threads may still unregister while the process exits.
    static auto* registry = new Registry;
    return *registry;
}

// Changes the entry of `runtimeId` if it is still registration `serial` (0: any), then tells the
// machine's sessions, outside the registry's lock.
template <class Change>
void ChangeEntry(const std::string& runtimeId, std::uint64_t serial, Change change) {
    auto& registry = TheRegistry();
    {
        std::lock_guard lock(registry.mutex);
        auto found = registry.entries.find(runtimeId);
        // A stale holder changes nothing: if a runtime id was registered as 1 and again as 2, a
        // call with serial 1 returns here and no session is told.
        if (found == registry.entries.end() || (serial && found->second.serial != serial)) return;
        change(found->second);
    }
    // The mutex is not recursive, so a refresh that reads the screen back through FindGuestScreen
    // would deadlock if it ran inside the block above.
    RefreshConsoleSessionsOf(runtimeId);
}

}  // namespace

GuestScreenRegistration::GuestScreenRegistration(GuestScreenRegistration&& other) noexcept
    : runtimeId_(std::move(other.runtimeId_)), serial_(std::exchange(other.serial_, 0)) {}

GuestScreenRegistration& GuestScreenRegistration::operator=(GuestScreenRegistration&& other) noexcept {
    if (this != &other) {
        // Drops the entry held so far. If `other` is a newer registration of the same runtime id,
        // the serials differ and its entry stays.
        Reset();
        runtimeId_ = std::move(other.runtimeId_);
        serial_ = std::exchange(other.serial_, 0);
    }
    return *this;
}

void GuestScreenRegistration::SetSockets(GuestScreenSockets sockets) {
    if (!serial_) return;
    ChangeEntry(runtimeId_, serial_, [&](Entry& entry) {
        entry.own = std::move(sockets);
        // On a borrowed screen with a set given by hand, the new sockets are stored but stay
        // covered.
        TheRegistry().Resolve(entry);
    });
}

void GuestScreenRegistration::GuestPictureShown() {
    if (!serial_) return;
    ChangeEntry(runtimeId_, serial_, [](Entry& entry) { entry.screen.Waiting = GuestScreenStatus::Kind::None; });
}

void GuestScreenRegistration::Reset() noexcept {
    if (!serial_) return;
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.entries.find(runtimeId_);
    // The sessions of an ended machine keep what they last showed until they end too.
    if (found != registry.entries.end() && found->second.serial == serial_) registry.entries.erase(found);
    serial_ = 0;
}

GuestScreenRegistration RegisterGuestScreen(std::string_view runtimeId, std::string_view computeSystemId,
                                            GuestScreenSockets sockets, GuestScreenStatus::Kind waiting,
                                            bool borrowed) {
    GuestScreenRegistration registration;
    registration.runtimeId_ = FoldCase(runtimeId);
    auto& registry = TheRegistry();
    {
        std::lock_guard lock(registry.mutex);
        Entry entry;
        entry.serial = registration.serial_ = ++registry.lastSerial;
        entry.screen.ComputeSystemId = std::string(computeSystemId);
        entry.screen.Waiting = waiting;
        entry.own = std::move(sockets);
        entry.borrowed = borrowed;
        registry.Resolve(entry);
        // Replacing the entry also disowns the earlier registration: its serial no longer matches,
        // so its later Reset leaves this entry alone.
        registry.entries.insert_or_assign(registration.runtimeId_, std::move(entry));
    }
    RefreshConsoleSessionsOf(registration.runtimeId_);
    return registration;
}

GuestScreenSockets HandServedGuestScreen() {
    const char* basic = std::getenv("KIVOTOS_HOST_GUEST_SCREEN");
    const char* enhanced = std::getenv("KIVOTOS_HOST_GUEST_ENHANCED_SCREEN");
    return {basic ? basic : "", enhanced ? enhanced : ""};
}

void SetGuestScreenSockets(std::string_view computeSystemId, GuestScreenSockets sockets) {
    std::string folded = FoldCase(computeSystemId);
    std::vector<std::string> changed;
    auto& registry = TheRegistry();
    {
        std::lock_guard lock(registry.mutex);
        // Only a wholly empty set withdraws. With one socket given, the set is kept and its empty
        // side hides the engine's own socket too.
        if (sockets.Basic.empty() && sockets.Enhanced.empty())
            registry.byHand.erase(folded);
        else
            registry.byHand.insert_or_assign(folded, std::move(sockets));
        for (auto& [runtimeId, entry] : registry.entries)
            if (entry.borrowed && FoldCase(entry.screen.ComputeSystemId) == folded) {
                registry.Resolve(entry);
                changed.push_back(runtimeId);
            }
    }
    for (const auto& runtimeId : changed) RefreshConsoleSessionsOf(runtimeId);
}

void SetGuestScreenActivity(std::string_view runtimeId, GuestScreenStatus status) {
    ChangeEntry(FoldCase(runtimeId), 0, [&](Entry& entry) { entry.screen.Activity = status; });
}

std::optional<RegisteredGuestScreen> FindGuestScreen(std::string_view runtimeId) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.entries.find(FoldCase(runtimeId));
    if (found == registry.entries.end()) return std::nullopt;
    return found->second.screen;
}

}  // namespace platform::host
