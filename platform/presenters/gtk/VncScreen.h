#pragma once
// The guest's screen of a basic session: a gtk-vnc display connected to the machine's basic
// video socket, scaled to the area the window system gives it.
#include <string>

#include <gtk/gtk.h>

namespace platform::presenters::gtk {

// How the display treats the keyboard, from the control's settings.
struct VncKeyboard {
    bool grabCombinations = false;                                   // key combinations (Alt+Tab, ...) go to the guest
    guint ctrlAltDel = GDK_KEY_End;                                  // with Ctrl+Alt: Ctrl+Alt+Del reaches the guest
    guint releaseLeft = GDK_KEY_Left, releaseRight = GDK_KEY_Right;  // with Ctrl+Alt: the keyboard comes back
    // With Ctrl+Alt, the key combinations that the desktop keeps for itself while the guest has
    // not the whole keyboard: Ctrl+Esc, Alt+Esc, Alt+Tab, Alt+Shift+Tab, Alt+Space.
    guint ctrlEsc = GDK_KEY_Home, altEsc = GDK_KEY_Insert;
    guint altTab = GDK_KEY_Page_Up, altShiftTab = GDK_KEY_Page_Down, altSpace = GDK_KEY_Delete;
};

// A new display, already connecting to `socket`. It connects once: a session that ends leaves
// the last picture until the control's window shows something else.
GtkWidget* NewVncScreen(const std::string& socket);
void SetVncKeyboard(GtkWidget* screen, const VncKeyboard& keyboard);

}  // namespace platform::presenters::gtk
