#pragma once
// A top-level window's icon from the icon theme, its pictures decoded off the GTK thread.
#include <gtk/gtk.h>

namespace platform::presenters::gtk {

// On the GTK thread: finds the program's icon (the theme's computer where the program is not
// installed) at the sizes desktops show, and gives it to the window once the pictures are
// decoded and the GTK thread is idle, unless the window is gone by then. The window draws
// without it meanwhile.
void LoadWindowIcon(GtkWindow* window);

}  // namespace platform::presenters::gtk
