// The status drawn over a guest's screen.
#include "presenters/gtk/ScreenStatus.h"

namespace platform::presenters::gtk {

namespace {

constexpr char TextKey[] = "kivotos-screen-status";

gboolean DrawStatus(GtkWidget* widget, cairo_t* cairo, gpointer) {
    auto* text = static_cast<const gchar*>(g_object_get_data(G_OBJECT(widget), TextKey));
    if (!text || !*text) return FALSE;
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    cairo_save(cairo);
    cairo_set_source_rgba(cairo, 0, 0, 0, 0.55);
    cairo_paint(cairo);
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
    gchar* markup = g_markup_printf_escaped("<span size=\"x-large\" weight=\"bold\">%s</span>", text);
    pango_layout_set_markup(layout, markup, -1);
    g_free(markup);
    int textWidth = 0, textHeight = 0;
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_move_to(cairo, (width - textWidth) / 2.0, (height - textHeight) / 2.0);
    pango_cairo_show_layout(cairo, layout);
    g_object_unref(layout);
    cairo_restore(cairo);
    return FALSE;
}

}  // namespace

void SetScreenStatus(GtkWidget* screen, const std::string& text) {
    if (!screen || ScreenStatusOf(screen) == text) return;
    if (!g_object_get_data(G_OBJECT(screen), TextKey))
        g_signal_connect_after(screen, "draw", G_CALLBACK(DrawStatus), nullptr);
    g_object_set_data_full(G_OBJECT(screen), TextKey, g_strdup(text.c_str()), g_free);
    gtk_widget_queue_draw(screen);
}

std::string ScreenStatusOf(GtkWidget* screen) {
    auto* text = screen ? static_cast<const gchar*>(g_object_get_data(G_OBJECT(screen), TextKey)) : nullptr;
    return text ? text : "";
}

}  // namespace platform::presenters::gtk
