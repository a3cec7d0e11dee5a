// The keys of a guest's screen, decided the same for both kinds of session: the hotkeys, the
// keys that give the keyboard back and the hook mode, from the control's settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presenters/gtk/SessionKeyboard.h"
#include "rdp/ScreenSource.h"

namespace {

using platform::presenters::gtk::HotkeyOf;
using platform::presenters::gtk::HotkeyOutcome;
using platform::presenters::gtk::KeyCombinationsToGuest;
using platform::presenters::gtk::SessionKeyboardOf;
using Action = HotkeyOutcome::Action;

// The tests turn a ScreenSource into a keyboard with SessionKeyboardOf() and ask HotkeyOf() what a
// key with its held modifiers should do. The answer is to leave the key to the guest, to release
// the keyboard, or to send a combination after lifting some held keys. No window is needed, since
// both work on plain values. The hook mode is checked apart from the hotkeys, as it depends on
// full screen too.
constexpr guint CtrlAlt = GDK_CONTROL_MASK | GDK_MOD1_MASK;
// The keys to lift name left and right alike, because the modifier state does not tell which of
// the two is held.
const std::vector<guint> Control{GDK_KEY_Control_L, GDK_KEY_Control_R};
const std::vector<guint> Alt{GDK_KEY_Alt_L, GDK_KEY_Alt_R};

TEST(SessionKeyboard, EachHotkeyWithCtrlAltSendsItsCombinationAndNothingElseIsTaken) {
    // The control's defaults, as the program writes them from a new configuration.
    auto keyboard = SessionKeyboardOf(platform::rdp::ScreenSource{}, false);
    struct Case {
        const char* what;
        guint keyval, state;
        HotkeyOutcome expected;
    };
    // The person still holds Ctrl and Alt when a hotkey acts, so the modifier that does not belong
    // is lifted first. For Home, Alt is lifted and Control_L with Escape sent; otherwise the guest
    // would see Ctrl+Alt+Esc. End lifts nothing, as Ctrl+Alt+Del needs both. An empty outcome
    // leaves the key to the guest.
    const Case cases[] = {
        {"Ctrl+Alt+Home: Ctrl+Esc, Alt lifted",
         GDK_KEY_Home,
         CtrlAlt,
         {Action::SendCombination, Alt, {GDK_KEY_Control_L, GDK_KEY_Escape}}},
        {"Ctrl+Alt+Insert: Alt+Esc, Ctrl lifted",
         GDK_KEY_Insert,
         CtrlAlt,
         {Action::SendCombination, Control, {GDK_KEY_Alt_L, GDK_KEY_Escape}}},
        {"Ctrl+Alt+Page Up: Alt+Tab",
         GDK_KEY_Page_Up,
         CtrlAlt,
         {Action::SendCombination, Control, {GDK_KEY_Alt_L, GDK_KEY_Tab}}},
        {"Ctrl+Alt+Page Down: Alt+Shift+Tab",
         GDK_KEY_Page_Down,
         CtrlAlt,
         {Action::SendCombination, Control, {GDK_KEY_Alt_L, GDK_KEY_Shift_L, GDK_KEY_Tab}}},
        {"Ctrl+Alt+Delete: Alt+Space",
         GDK_KEY_Delete,
         CtrlAlt,
         {Action::SendCombination, Control, {GDK_KEY_Alt_L, GDK_KEY_space}}},
        {"Ctrl+Alt+End: Ctrl+Alt+Del, both kept",
         GDK_KEY_End,
         CtrlAlt,
         {Action::SendCombination, {}, {GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_Delete}}},
        {"Ctrl+Alt+Left gives the keyboard back", GDK_KEY_Left, CtrlAlt, {Action::ReleaseKeyboard}},
        {"Ctrl+Alt+Right too", GDK_KEY_Right, CtrlAlt, {Action::ReleaseKeyboard}},
        {"with Shift held as well, still the hotkey",
         GDK_KEY_Page_Up,
         CtrlAlt | GDK_SHIFT_MASK,
         {Action::SendCombination, Control, {GDK_KEY_Alt_L, GDK_KEY_Tab}}},
        {"Alt alone with the hotkey: the guest's key", GDK_KEY_Home, GDK_MOD1_MASK, {}},
        {"Ctrl alone with the hotkey: the guest's key", GDK_KEY_End, GDK_CONTROL_MASK, {}},
        {"the hotkey alone: the guest's key", GDK_KEY_Delete, 0, {}},
        {"Ctrl+Alt with another key: the guest's", GDK_KEY_t, CtrlAlt, {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // Comparing the whole outcome also catches a wrong list of lifted keys, not just a wrong
        // action.
        EXPECT_EQ(HotkeyOf(keyboard, each.keyval, each.state), each.expected);
    }
}

TEST(SessionKeyboard, TheSettingsChooseTheKeysAndAKeyTheScreenDoesNotKnowKeepsItsDefault) {
    platform::rdp::ScreenSource source;
    source.CtrlEscHotkey = 'E';
    source.AltTabHotkey = 0x74;      // F5
    source.CtrlAltDelHotkey = 0x07;  // no key
    source.FocusReleaseLeftHotkey = 'Q';
    auto keyboard = SessionKeyboardOf(source, false);
    // The setting is the letter's code 'E', while GDK has separate values for e and E. This one
    // asks with the upper-case value, and the release key below with the lower-case q.
    EXPECT_EQ(HotkeyOf(keyboard, GDK_KEY_E, CtrlAlt).combination,
              (std::vector<guint>{GDK_KEY_Control_L, GDK_KEY_Escape}));  // upper case is the same key
    EXPECT_EQ(HotkeyOf(keyboard, GDK_KEY_F5, CtrlAlt).combination, (std::vector<guint>{GDK_KEY_Alt_L, GDK_KEY_Tab}));
    EXPECT_EQ(HotkeyOf(keyboard, GDK_KEY_Home, CtrlAlt).action, Action::ToGuest);  // the old key is free again
    // The code 0x07 names no key, so End still sends Ctrl+Alt+Del instead of leaving it without a
    // hotkey.
    EXPECT_EQ(HotkeyOf(keyboard, GDK_KEY_End, CtrlAlt).combination,
              (std::vector<guint>{GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_Delete}));
    EXPECT_EQ(HotkeyOf(keyboard, GDK_KEY_q, CtrlAlt).action, Action::ReleaseKeyboard);
    // Q took the place of Left as the left release key, so Left goes to the guest again.
    EXPECT_EQ(HotkeyOf(keyboard, GDK_KEY_Left, CtrlAlt).action, Action::ToGuest);
}

TEST(SessionKeyboard, KeyCombinationsGoToTheGuestAlwaysInHookModeOneAndOnlyInFullScreenInTwo) {
    struct Case {
        std::int32_t mode;
        bool fullScreen, toGuest;
    };
    // Full screen makes a difference only in mode 2: mode 1 gives the combinations to the guest
    // either way, and mode 0 in neither case.
    const Case cases[] = {{1, false, true}, {1, true, true},   {2, false, false},
                          {2, true, true},  {0, false, false}, {0, true, false}};
    for (const auto& each : cases) {
        SCOPED_TRACE("hook mode " + std::to_string(each.mode) + (each.fullScreen ? ", full screen" : ", windowed"));
        EXPECT_EQ(KeyCombinationsToGuest(each.mode, each.fullScreen), each.toGuest);
        platform::rdp::ScreenSource source;
        source.KeyboardHookMode = each.mode;
        // The same answer has to come through the settings, so grabCombinations cannot drift from
        // KeyCombinationsToGuest().
        EXPECT_EQ(SessionKeyboardOf(source, each.fullScreen).grabCombinations, each.toGuest);
    }
}

}  // namespace
