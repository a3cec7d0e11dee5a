/*
 * Holds one handler for the whole process behind a mutex. Setting swaps the new one in and hands
 * back the old, which a caller can restore later.
 */
#include "host/process/ElevatedLaunchHandler.h"

#include <mutex>
#include <utility>

namespace platform::host {

namespace {

std::mutex handlerMutex;
ElevatedLaunchHandler elevatedLaunch;

}  // namespace

ElevatedLaunchHandler SetElevatedLaunchHandler(ElevatedLaunchHandler handler) {
    std::lock_guard lock(handlerMutex);
    std::swap(elevatedLaunch, handler);
    return handler;
}

ElevatedLaunchHandler CurrentElevatedLaunchHandler() {
    std::lock_guard lock(handlerMutex);
    return elevatedLaunch;
}

}  // namespace platform::host
