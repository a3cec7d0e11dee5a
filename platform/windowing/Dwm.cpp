// Frame attributes kept for each window, and the non-client theme options.
#include <dwmapi.h>
#include <uxtheme.h>

#include "windowing/WindowSystem.h"

using namespace platform::windowing;
using namespace platform::windowing::detail;

namespace {

// Keeps frame attributes, margins and theme options in the window's record. The setters share one
// pattern: check the arguments, change the record under the GlobalState mutex, release it, then
// tell the presenter that the frame changed. An attribute is accepted only if Known lists it and
// the state's unsupportedFrameAttributes does not. DwmGetWindowAttribute reads the values back and
// uses DefaultValue for one that was never set.
bool Known(DWORD attribute) {
    switch (attribute) {
    case DWMWA_NCRENDERING_POLICY:
    case 19:  // the dark-mode switch of builds before 19041, which no SDK names
    case DWMWA_USE_IMMERSIVE_DARK_MODE:
    case DWMWA_WINDOW_CORNER_PREFERENCE:
    case DWMWA_BORDER_COLOR:
    case DWMWA_CAPTION_COLOR:
    case DWMWA_TEXT_COLOR:
    case DWMWA_SYSTEMBACKDROP_TYPE: return true;
    default: return false;
    }
}

// Colours need their own default because 0 is a real colour, black.
DWORD DefaultValue(DWORD attribute) {
    switch (attribute) {
    case DWMWA_BORDER_COLOR:
    case DWMWA_CAPTION_COLOR:
    case DWMWA_TEXT_COLOR: return DWMWA_COLOR_DEFAULT;
    default: return 0;
    }
}

}  // namespace

HRESULT DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) noexcept {
    // The attributes kept here are all four bytes wide, so a BOOL passes this check too.
    if (!value || size != sizeof(DWORD)) return E_INVALIDARG;
    DWORD data = *static_cast<const DWORD*>(value);
    {
        auto& state = GlobalState();
        Lock lock(state.mutex);
        auto record = FindWindowLocked(window);
        if (!record) return E_HANDLE;
        if (!Known(attribute) || state.unsupportedFrameAttributes.count(attribute)) return E_INVALIDARG;
        // Backdrop types above DWMSBT_TABBEDWINDOW are refused, and the stored value stays as it
        // was.
        if (attribute == DWMWA_SYSTEMBACKDROP_TYPE && data > DWMSBT_TABBEDWINDOW) return E_INVALIDARG;
        // Adding a map entry can throw, and an exception leaving a noexcept function would end the
        // process.
        try {
            record->frameAttributes[attribute] = data;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    TellPresenter([&](Presenter& p) { p.FrameChanged(window); });
    return S_OK;
}

HRESULT DwmGetWindowAttribute(HWND window, DWORD attribute, PVOID value, DWORD size) noexcept {
    if (!value) return E_INVALIDARG;
    auto& state = GlobalState();
    Lock lock(state.mutex);
    auto record = FindWindowLocked(window);
    if (!record) return E_HANDLE;
    // This attribute can only be read: Known does not list it, so the setter refuses it.
    if (attribute == DWMWA_NCRENDERING_ENABLED) {
        if (size != sizeof(BOOL)) return E_INVALIDARG;
        *static_cast<BOOL*>(value) = TRUE;
        return S_OK;
    }
    if (!Known(attribute) || state.unsupportedFrameAttributes.count(attribute) || size != sizeof(DWORD))
        return E_INVALIDARG;
    auto found = record->frameAttributes.find(attribute);
    *static_cast<DWORD*>(value) = found == record->frameAttributes.end() ? DefaultValue(attribute) : found->second;
    return S_OK;
}

HRESULT DwmExtendFrameIntoClientArea(HWND window, const MARGINS* margins) noexcept {
    if (!margins) return E_INVALIDARG;
    {
        Lock lock(GlobalState().mutex);
        auto record = FindWindowLocked(window);
        if (!record) return E_HANDLE;
        record->frameExtension = *margins;
    }
    TellPresenter([&](Presenter& p) { p.FrameChanged(window); });
    return S_OK;
}

HRESULT SetWindowThemeAttribute(HWND window, WINDOWTHEMEATTRIBUTETYPE type, PVOID attribute, DWORD size) noexcept {
    if (type != WTA_NONCLIENT || !attribute || size != sizeof(WTA_OPTIONS)) return E_INVALIDARG;
    auto options = *static_cast<const WTA_OPTIONS*>(attribute);
    // An unknown bit in either field rejects the whole call before anything is stored.
    if ((options.dwFlags | options.dwMask) & ~static_cast<DWORD>(WTNCA_VALIDBITS)) return E_INVALIDARG;
    {
        Lock lock(GlobalState().mutex);
        auto record = FindWindowLocked(window);
        if (!record) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
        WTA_OPTIONS current = record->themeOptions.value_or(WTA_OPTIONS{0, 0});
        // Only bits named in the mask change. With flags 0x1 stored, mask 0x2 and flags 0x2 give
        // 0x3; mask 0x1 with flags 0 then gives 0x2.
        current.dwFlags = (current.dwFlags & ~options.dwMask) | (options.dwFlags & options.dwMask);
        // The stored mask gathers every bit set so far, which tells a bit that was cleared from
        // one never mentioned.
        current.dwMask |= options.dwMask;
        record->themeOptions = current;
    }
    TellPresenter([&](Presenter& p) { p.FrameChanged(window); });
    return S_OK;
}
