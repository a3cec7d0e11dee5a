/*
 * Keeps the process's presenter in a mutex-guarded slot that is not left null, and hands out
 * shared ownership, so a replaced presenter lives on while a caller holds it.
 */
#include "windowing/HeadlessPresenter.h"

#include <mutex>

namespace platform::windowing {

namespace {

std::mutex presenterMutex;

std::shared_ptr<Presenter>& Slot() {
    // Never deleted, so it stays usable during static destruction.
    static auto* presenter = new std::shared_ptr<Presenter>(std::make_shared<HeadlessPresenter>());
    return *presenter;
}

}  // namespace

std::shared_ptr<Presenter> SetPresenter(std::shared_ptr<Presenter> presenter) {
    std::lock_guard lock(presenterMutex);
    auto previous = Slot();
    Slot() = presenter ? std::move(presenter) : std::make_shared<HeadlessPresenter>();
    return previous;
}

std::shared_ptr<Presenter> CurrentPresenter() {
    std::lock_guard lock(presenterMutex);
    return Slot();
}

}  // namespace platform::windowing
