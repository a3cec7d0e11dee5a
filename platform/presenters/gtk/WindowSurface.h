#pragma once
// The GTK container that stands for one window's client area: it places each child exactly at
// the rectangle the window system gave the child window, and asks nothing of its own size (the
// window system decides that).
#include <gtk/gtk.h>

namespace platform::presenters::gtk {

GtkWidget* NewWindowSurface();
// Puts `child` (new, or already inside `surface`) at `rect`, in the surface's GTK pixels.
void PlaceInSurface(GtkWidget* surface, GtkWidget* child, const GdkRectangle& rect);

}  // namespace platform::presenters::gtk
