#pragma once
// The GTK container that stands for one window's client area: it places each child exactly at
// the rectangle the window system gave the child window, and asks nothing of its own size (the
// window system decides that).
#include <gtk/gtk.h>

namespace platform::presenters::gtk {

GtkWidget* NewWindowSurface();
// Puts `child` (new, or already inside `surface`) at `rect`, in the surface's GTK pixels.
void PlaceInSurface(GtkWidget* surface, GtkWidget* child, const GdkRectangle& rect);
// The size the window system gives the client area (GTK pixels). When GTK gives the surface
// another (a window manager's frame is not the window system's), a child that reaches an edge
// of the window system's size reaches that edge of the surface, so no strip stays uncovered.
void SetSurfaceSize(GtkWidget* surface, gint width, gint height);

}  // namespace platform::presenters::gtk
