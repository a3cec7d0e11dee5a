// GDK key values to virtual-key codes and back.
#include "presenters/gtk/KeyTranslation.h"

#include <winuser.h>

#include "windowing/UserInput.h"

namespace platform::presenters::gtk {

namespace {

// Keys named by both sides; letters, digits and function keys are ranges.
struct NamedKey {
    guint keyval;
    UINT virtualKey;
};
// Searched in both directions by exact value. Each virtual key stands here once, so the way back
// is unambiguous; second key values for one code, such as the keypad's Enter, are handled in
// VirtualKeyOf instead.
constexpr NamedKey NamedKeys[] = {
    {GDK_KEY_BackSpace, VK_BACK}, {GDK_KEY_Tab, VK_TAB},   {GDK_KEY_Return, VK_RETURN}, {GDK_KEY_Escape, VK_ESCAPE},
    {GDK_KEY_space, VK_SPACE},    {GDK_KEY_Page_Up, 0x21}, {GDK_KEY_Page_Down, 0x22},   {GDK_KEY_End, 0x23},
    {GDK_KEY_Home, 0x24},         {GDK_KEY_Left, VK_LEFT}, {GDK_KEY_Up, VK_UP},         {GDK_KEY_Right, VK_RIGHT},
    {GDK_KEY_Down, VK_DOWN},      {GDK_KEY_Insert, 0x2D},  {GDK_KEY_Delete, VK_DELETE}, {GDK_KEY_Break, 0x03},
    {GDK_KEY_Pause, 0x13},
};

UINT VirtualKeyOf(guint keyval) {
    // Folded for the letter test alone, so "a" and "A" both give 'A' whatever Shift or Caps Lock
    // did.
    guint upper = gdk_keyval_to_upper(keyval);
    if (upper >= GDK_KEY_A && upper <= GDK_KEY_Z) return 'A' + (upper - GDK_KEY_A);
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return VK_F1 + (keyval - GDK_KEY_F1);
    // What X sends for Tab while Shift is held; the Shift itself is reported through the
    // modifiers.
    if (keyval == GDK_KEY_ISO_Left_Tab) return VK_TAB;
    if (keyval == GDK_KEY_KP_Enter) return VK_RETURN;
    for (const auto& key : NamedKeys)
        if (key.keyval == keyval) return key.virtualKey;
    return 0;
}

}  // namespace

guint KeyvalOf(UINT virtualKey) {
    // Letters come back in lower case ('C' gives GDK_KEY_c), which is what IsCtrlAltHotkey
    // compares with after lowering the event's key.
    if (virtualKey >= 'A' && virtualKey <= 'Z') return GDK_KEY_a + (virtualKey - 'A');
    if (virtualKey >= '0' && virtualKey <= '9') return GDK_KEY_0 + (virtualKey - '0');
    if (virtualKey >= VK_F1 && virtualKey < VK_F1 + 24) return GDK_KEY_F1 + (virtualKey - VK_F1);
    for (const auto& key : NamedKeys)
        if (key.virtualKey == virtualKey) return key.keyval;
    return 0;
}

bool IsCtrlAltHotkey(const GdkEventKey& event, UINT virtualKey) {
    constexpr guint both = GDK_CONTROL_MASK | GDK_MOD1_MASK;
    // Both modifiers must be down, and others are not looked at, so Ctrl+Alt+Shift with the key
    // matches too. Zero means no hotkey is set.
    if ((event.state & both) != both || virtualKey == 0) return false;
    guint key = gdk_keyval_to_lower(event.keyval);
    if (virtualKey == 0x03 && (key == GDK_KEY_Pause || key == GDK_KEY_Break)) return true;
    return key == KeyvalOf(virtualKey);
}

std::optional<TranslatedKey> TranslateKey(const GdkEventKey& event) {
    UINT key = VirtualKeyOf(event.keyval);
    // Zero from VirtualKeyOf means no code is known, and the modifiers are then not worth reading.
    if (key == 0) return std::nullopt;
    TranslatedKey translated{key, windowing::NoModifiers};
    if (event.state & GDK_SHIFT_MASK) translated.modifiers |= windowing::ShiftKey;
    if (event.state & GDK_CONTROL_MASK) translated.modifiers |= windowing::ControlKey;
    if (event.state & GDK_MOD1_MASK) translated.modifiers |= windowing::AltKey;
    return translated;
}

}  // namespace platform::presenters::gtk
