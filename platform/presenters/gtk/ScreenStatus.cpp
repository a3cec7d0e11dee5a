// The status drawn over a guest's screen.
#include "presenters/gtk/ScreenStatus.h"

namespace platform::presenters::gtk {

namespace {

constexpr char TextKey[] = "kivotos-screen-status";

gboolean DrawStatus(GtkWidget* widget, cairo_t* cairo, gpointer) {
    auto* text = static_cast<const gchar*>(g_object_get_data(G_OBJECT(widget), TextKey));
    if (!text || !*text) return FALSE;
    cairo_save(cairo);
    cairo_set_source_rgba(cairo, 0, 0, 0, 0.55);
    cairo_paint(cairo);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    gchar* markup = g_markup_printf_escaped("<span size=\"x-large\" weight=\"bold\">%s</span>", text);
    DrawCentredText(widget, cairo, markup, true);
    g_free(markup);
    cairo_restore(cairo);
    return FALSE;
}

}  // namespace

void DrawCentredText(GtkWidget* widget, cairo_t* cairo, const std::string& text, bool markup) {
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
    if (markup)
        pango_layout_set_markup(layout, text.c_str(), -1);
    else
        pango_layout_set_text(layout, text.c_str(), -1);
    int textWidth = 0, textHeight = 0;
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    cairo_move_to(cairo, (gtk_widget_get_allocated_width(widget) - textWidth) / 2.0,
                  (gtk_widget_get_allocated_height(widget) - textHeight) / 2.0);
    pango_cairo_show_layout(cairo, layout);
    g_object_unref(layout);
}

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
