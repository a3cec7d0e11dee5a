#pragma once
// A status over the guest's screen while the person waits (the machine is paused, starting,
// saving): the last picture stays, dimmed, with the status in its middle.
#include <string>

#include <gtk/gtk.h>

namespace platform::presenters::gtk {

// An empty text takes the status away. The screen widget draws it over its own picture.
void SetScreenStatus(GtkWidget* screen, const std::string& text);
std::string ScreenStatusOf(GtkWidget* screen);

// Draws a text (Pango markup if `markup`) in the middle of the widget, in cairo's colour.
void DrawCentredText(GtkWidget* widget, cairo_t* cairo, const std::string& text, bool markup);

}  // namespace platform::presenters::gtk
