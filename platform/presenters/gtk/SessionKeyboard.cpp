// A guest screen's keyboard from the control's settings.
#include "presenters/gtk/SessionKeyboard.h"

#include "presenters/gtk/KeyTranslation.h"
#include "rdp/ScreenSource.h"

namespace platform::presenters::gtk {

// Any value other than 1 or 2 acts like 0: mode 3 gives false even in full screen, and mode 2
// gives false in a window.
bool KeyCombinationsToGuest(std::int32_t hookMode, bool fullScreen) {
    return hookMode == 1 || (hookMode == 2 && fullScreen);
}

VncKeyboard SessionKeyboardOf(const rdp::ScreenSource& source, bool fullScreen) {
    VncKeyboard keyboard;
    keyboard.grabCombinations = KeyCombinationsToGuest(source.KeyboardHookMode, fullScreen);
    // KeyvalOf returning 0 means no known key, so the default already in the field survives.
    auto take = [](guint& key, std::int32_t virtualKey) {
        if (guint known = KeyvalOf(static_cast<UINT>(virtualKey))) key = known;
    };
    // Each hotkey is taken on its own, without a check for duplicates: if CtrlEscHotkey and
    // AltEscHotkey name the same key, both fields hold it and HotkeyOf acts on ctrlEsc, which it
    // tests first.
    take(keyboard.ctrlAltDel, source.CtrlAltDelHotkey);
    take(keyboard.releaseLeft, source.FocusReleaseLeftHotkey);
    take(keyboard.releaseRight, source.FocusReleaseRightHotkey);
    take(keyboard.ctrlEsc, source.CtrlEscHotkey);
    take(keyboard.altEsc, source.AltEscHotkey);
    take(keyboard.altTab, source.AltTabHotkey);
    take(keyboard.altShiftTab, source.AltShiftTabHotkey);
    take(keyboard.altSpace, source.AltSpaceHotkey);
    return keyboard;
}

}  // namespace platform::presenters::gtk
