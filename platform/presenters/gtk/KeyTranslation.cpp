// GDK key values to virtual-key codes.
#include "presenters/gtk/KeyTranslation.h"

#include <winuser.h>

#include "testing/Presenter.h"

namespace platform::presenters::gtk {

namespace {

UINT VirtualKeyOf(guint keyval) {
    guint upper = gdk_keyval_to_upper(keyval);
    if (upper >= GDK_KEY_A && upper <= GDK_KEY_Z) return 'A' + (upper - GDK_KEY_A);
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return VK_F1 + (keyval - GDK_KEY_F1);
    switch (keyval) {
        case GDK_KEY_BackSpace: return VK_BACK;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab: return VK_TAB;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter: return VK_RETURN;
        case GDK_KEY_Escape: return VK_ESCAPE;
        case GDK_KEY_space: return VK_SPACE;
        case GDK_KEY_Page_Up: return 0x21;
        case GDK_KEY_Page_Down: return 0x22;
        case GDK_KEY_End: return 0x23;
        case GDK_KEY_Home: return 0x24;
        case GDK_KEY_Left: return VK_LEFT;
        case GDK_KEY_Up: return VK_UP;
        case GDK_KEY_Right: return VK_RIGHT;
        case GDK_KEY_Down: return VK_DOWN;
        case GDK_KEY_Insert: return 0x2D;
        case GDK_KEY_Delete: return VK_DELETE;
        default: return 0;
    }
}

}  // namespace

std::optional<TranslatedKey> TranslateKey(const GdkEventKey& event) {
    UINT key = VirtualKeyOf(event.keyval);
    if (key == 0) return std::nullopt;
    TranslatedKey translated{key, windowing::NoModifiers};
    if (event.state & GDK_SHIFT_MASK) translated.modifiers |= windowing::ShiftKey;
    if (event.state & GDK_CONTROL_MASK) translated.modifiers |= windowing::ControlKey;
    if (event.state & GDK_MOD1_MASK) translated.modifiers |= windowing::AltKey;
    return translated;
}

}  // namespace platform::presenters::gtk
