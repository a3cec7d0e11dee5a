// The hotkeys of a guest's screen; built into the presenter and into the enhanced session's
// display module, which has none of the window system to call.
#include "presenters/gtk/SessionKeyboard.h"

namespace platform::presenters::gtk {

namespace {

constexpr guint ControlKeys[] = {GDK_KEY_Control_L, GDK_KEY_Control_R};
constexpr guint AltKeys[] = {GDK_KEY_Alt_L, GDK_KEY_Alt_R};

HotkeyOutcome Combination(std::vector<guint> combination, bool keepsControl, bool keepsAlt) {
    HotkeyOutcome outcome{HotkeyOutcome::Action::SendCombination, {}, std::move(combination)};
    if (!keepsControl) outcome.lift.insert(outcome.lift.end(), std::begin(ControlKeys), std::end(ControlKeys));
    if (!keepsAlt) outcome.lift.insert(outcome.lift.end(), std::begin(AltKeys), std::end(AltKeys));
    return outcome;
}

}  // namespace

HotkeyOutcome HotkeyOf(const VncKeyboard& keyboard, guint keyval, guint state) {
    constexpr guint both = GDK_CONTROL_MASK | GDK_MOD1_MASK;
    if ((state & both) != both) return {};
    guint key = gdk_keyval_to_lower(keyval);
    // A hotkey that is no key (0) never matches; of two hotkeys on one key, the first here acts.
    auto is = [key](guint hotkey) { return hotkey != 0 && key == hotkey; };
    if (is(keyboard.ctrlAltDel)) return Combination({GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_Delete}, true, true);
    if (is(keyboard.releaseLeft) || is(keyboard.releaseRight)) return {HotkeyOutcome::Action::ReleaseKeyboard};
    if (is(keyboard.ctrlEsc)) return Combination({GDK_KEY_Control_L, GDK_KEY_Escape}, true, false);
    if (is(keyboard.altEsc)) return Combination({GDK_KEY_Alt_L, GDK_KEY_Escape}, false, true);
    if (is(keyboard.altTab)) return Combination({GDK_KEY_Alt_L, GDK_KEY_Tab}, false, true);
    if (is(keyboard.altShiftTab)) return Combination({GDK_KEY_Alt_L, GDK_KEY_Shift_L, GDK_KEY_Tab}, false, true);
    if (is(keyboard.altSpace)) return Combination({GDK_KEY_Alt_L, GDK_KEY_space}, false, true);
    return {};
}

}  // namespace platform::presenters::gtk
