/*
 * Keeps an object alive while only its raw address travels: detach_abi_reference stores the shared
 * pointer in a locked table, and attach_abi_reference takes it out again.
 */
#include <winrt/Windows.Foundation.h>

#include <mutex>
#include <unordered_map>

namespace winrt {

namespace {

std::mutex detachedMutex;
// A multimap, because one object may be detached several times; each successful attach removes one
// entry.
std::unordered_multimap<void*, std::shared_ptr<Windows::Foundation::IInspectable>> detached;

}  // namespace

void* detach_abi_reference(const std::shared_ptr<Windows::Foundation::IInspectable>& object) {
    if (!object) return nullptr;
    void* abi = object.get();
    std::lock_guard lock(detachedMutex);
    detached.emplace(abi, object);
    return abi;
}

std::shared_ptr<Windows::Foundation::IInspectable> attach_abi_reference(void* abi) noexcept {
    if (!abi) return nullptr;
    std::lock_guard lock(detachedMutex);
    auto found = detached.find(abi);
    if (found == detached.end()) return nullptr;
    auto object = std::move(found->second);
    detached.erase(found);
    return object;
}

}  // namespace winrt
