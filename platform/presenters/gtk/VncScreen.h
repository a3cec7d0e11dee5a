#pragma once
// The guest's screen of a basic session: a gtk-vnc display connected to the machine's basic
// video socket, scaled to the area the window system gives it.
#include <string>

#include <gtk/gtk.h>

namespace platform::presenters::gtk {

// A new display, already connecting to `socket`. It connects once: a session that ends leaves
// the last picture until the control's window shows something else.
GtkWidget* NewVncScreen(const std::string& socket);

}  // namespace platform::presenters::gtk
