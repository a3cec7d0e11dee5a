// The placeholder screen of a simulated guest.
#include "presenters/gtk/DisplayPlaceholder.h"

#include <string>

#include "presenters/gtk/ScreenStatus.h"

namespace platform::presenters::gtk {

namespace {

gboolean Draw(GtkWidget* widget, cairo_t* cairo, gpointer) {
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    int scale = gtk_widget_get_scale_factor(widget);
    cairo_set_source_rgb(cairo, 0.12, 0.12, 0.13);
    cairo_paint(cairo);
    // The guest's size in its own pixels, which is what a person checks the layout against.
    std::string text = std::to_string(width * scale) + " \u00D7 " + std::to_string(height * scale);
    cairo_set_source_rgb(cairo, 0.55, 0.55, 0.58);
    DrawCentredText(widget, cairo, text, false);
    return FALSE;  // a status may be drawn over it
}

}  // namespace

GtkWidget* NewDisplayPlaceholder() {
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(Draw), nullptr);
    gtk_widget_set_can_focus(area, TRUE);
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK);
    return area;
}

}  // namespace platform::presenters::gtk
