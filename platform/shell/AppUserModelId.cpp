/*
 * Keeps the process's application ID in one string under a mutex: the setter checks and replaces
 * it, the getter returns a copy.
 */
#include <mutex>
#include <string>

#include <combaseapi.h>
#include <shobjidl.h>
#include <winerror.h>

namespace {

std::mutex idMutex;
std::wstring currentId;

}  // namespace

HRESULT SetCurrentProcessExplicitAppUserModelID(PCWSTR appId) noexcept {
    // The shell takes at most 128 characters and no spaces.
    if (!appId || !*appId) return E_INVALIDARG;
    std::wstring id(appId);
    if (id.size() > 128 || id.find(L' ') != std::wstring::npos) return E_INVALIDARG;
    try {
        std::lock_guard lock(idMutex);
        currentId = std::move(id);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT GetCurrentProcessExplicitAppUserModelID(PWSTR* appId) noexcept {
    if (!appId) return E_POINTER;
    *appId = nullptr;
    std::lock_guard lock(idMutex);
    // Empty can only mean that no ID was set, since the setter refuses empty text.
    if (currentId.empty()) return E_FAIL;
    *appId = CoTaskMemAllocString(currentId.c_str());
    // The caller frees the copy with CoTaskMemFree.
    return *appId ? S_OK : E_OUTOFMEMORY;
}
