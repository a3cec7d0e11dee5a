#pragma once
// What a key pressed on a guest's screen does, the same in both kinds of session: the hotkeys
// that stand for key combinations the desktop would keep for itself, the keys that give the
// keyboard back, and whether key combinations go to the guest at all (the hook mode).
#include <cstdint>
#include <vector>

#include <gtk/gtk.h>

#include "presenters/gtk/VncScreen.h"

namespace platform::rdp {
struct ScreenSource;
}

namespace platform::presenters::gtk {

struct HotkeyOutcome {
    enum class Action {
        ToGuest,          // not a hotkey: the display sends the key as typed
        SendCombination,  // lift `lift`, then press `combination` in order and release it in reverse
        ReleaseKeyboard,  // the keyboard goes back to the window
    };
    Action action = Action::ToGuest;
    // The modifiers the person holds for the hotkey that the combination must not carry: the
    // guest has seen them pressed and would add them to it.
    std::vector<guint> lift;
    std::vector<guint> combination;
    friend bool operator==(const HotkeyOutcome&, const HotkeyOutcome&) = default;
};

// A key press (GDK key value and modifier state) on a screen with `keyboard`.
HotkeyOutcome HotkeyOf(const VncKeyboard& keyboard, guint keyval, guint state);

// Hook mode 1 sends key combinations to the guest always, 2 only in full screen, 0 never.
bool KeyCombinationsToGuest(std::int32_t hookMode, bool fullScreen);

// The screen's keyboard from the control's settings, its window in full screen or not. A hotkey
// that names no key this screen knows keeps its default.
VncKeyboard SessionKeyboardOf(const rdp::ScreenSource& source, bool fullScreen);

}  // namespace platform::presenters::gtk
