// The status drawn over a guest's screen.
#include "presenters/gtk/ScreenStatus.h"

#include <algorithm>

namespace platform::presenters::gtk {

namespace {

constexpr char StatusKey[] = "kivotos-screen-status";

// Null until a status has been stored on the widget. The pointer belongs to the widget and dies
// when the next status is stored.
const ScreenStatusText* StatusOf(GtkWidget* widget) {
    return static_cast<const ScreenStatusText*>(g_object_get_data(G_OBJECT(widget), StatusKey));
}

// Runs after the widget's own drawing, so it paints over the finished picture. Returning FALSE
// lets the remaining draw handlers run.
gboolean DrawStatus(GtkWidget* widget, cairo_t* cairo, gpointer) {
    const auto* status = StatusOf(widget);
    if (!status || status->Title.empty()) return FALSE;
    cairo_save(cairo);
    // The last picture stays, dimmed; a screen with no picture of the guest's yet is covered.
    if (status->Covers)
        cairo_set_source_rgb(cairo, 0.12, 0.12, 0.13);
    else
        cairo_set_source_rgba(cairo, 0, 0, 0, 0.55);
    cairo_paint(cairo);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    // The texts are escaped because they go into Pango markup: a bare & or < in a title would make
    // the whole markup invalid.
    gchar* markup = status->Detail.empty()
                        ? g_markup_printf_escaped("<span size=\"x-large\" weight=\"bold\">%s</span>",
                                                  status->Title.c_str())
                        : g_markup_printf_escaped("<span size=\"x-large\" weight=\"bold\">%s</span>\n%s",
                                                  status->Title.c_str(), status->Detail.c_str());
    DrawCentredText(widget, cairo, markup, true);
    g_free(markup);
    cairo_restore(cairo);
    return FALSE;
}

// Rounds to the nearest MiB by adding half of one before the shift: 1.5 MiB is 1572864 bytes, plus
// 524288 gives 2097152, which shifts down to 2.
std::string Mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1 << 19)) >> 20); }

}  // namespace

void DrawCentredText(GtkWidget* widget, cairo_t* cairo, const std::string& text, bool markup) {
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
    if (markup)
        pango_layout_set_markup(layout, text.c_str(), -1);
    else
        pango_layout_set_text(layout, text.c_str(), -1);
    // Centres the lines against each other; the move below centres the block as a whole.
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    int textWidth = 0, textHeight = 0;
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    // A text larger than the widget starts at a negative offset, so it is cut equally on both
    // sides.
    cairo_move_to(cairo, (gtk_widget_get_allocated_width(widget) - textWidth) / 2.0,
                  (gtk_widget_get_allocated_height(widget) - textHeight) / 2.0);
    pango_cairo_show_layout(cairo, layout);
    g_object_unref(layout);
}

ScreenStatusText DescribeScreenStatus(const host::GuestScreenStatus& status) {
    using Kind = host::GuestScreenStatus::Kind;
    // A save or a restore, with its progress where the engine tells it.
    auto measured = [&](const char* title) -> ScreenStatusText {
        // A total of zero means no progress is known: the title stands alone, and the division
        // below is not reached.
        if (!status.Total) return {title, {}, false};
        // Capped so that the text cannot pass 100 %. The percentage is cut, not rounded: 1536 of
        // 4096 MiB is 37.5 and reads "37 % — 1536 of 4096 MiB".
        std::uint64_t done = std::min(status.Done, status.Total);
        std::string percent = std::to_string(done * 100 / status.Total);
        return {title, percent + " % \u2014 " + Mebibytes(done) + " of " + Mebibytes(status.Total) + " MiB", false};
    };
    switch (status.What) {
    case Kind::None: return {};
    case Kind::Starting: return {"Starting", {}, true};
    case Kind::Restoring: return measured("Restoring");
    case Kind::Paused: return {"Paused", {}, false};
    case Kind::Saving: return measured("Saving");
    }
    // Reached only by a value outside the enumerators above; it counts as no status.
    return {};
}

void SetScreenStatus(GtkWidget* screen, const ScreenStatusText& status) {
    if (!screen) return;
    const auto* now = StatusOf(screen);
    // An unchanged status costs no redraw, and an empty title on a screen that never had a status
    // stores nothing.
    if (now ? *now == status : status.Title.empty()) return;
    // Connected only while nothing is stored. Taking a status away stores an empty one rather than
    // removing the data, so the next status does not connect a second handler.
    if (!now) g_signal_connect_after(screen, "draw", G_CALLBACK(DrawStatus), nullptr);
    // Storing the new copy deletes the old one, so `now` must not be used after this.
    g_object_set_data_full(G_OBJECT(screen), StatusKey, new ScreenStatusText(status),
                           [](gpointer data) { delete static_cast<ScreenStatusText*>(data); });
    gtk_widget_queue_draw(screen);
}

void ShareScreenStatus(GtkWidget* screen, GtkWidget* layer) {
    const auto* status = StatusOf(layer);
    // A copy, since each widget deletes its own. Only the text is shared: no draw handler is
    // connected and no redraw queued, and ScreenStatusOf then answers the same for both.
    g_object_set_data_full(G_OBJECT(screen), StatusKey, new ScreenStatusText(status ? *status : ScreenStatusText{}),
                           [](gpointer data) { delete static_cast<ScreenStatusText*>(data); });
}

std::string ScreenStatusOf(GtkWidget* screen) {
    const auto* status = screen ? StatusOf(screen) : nullptr;
    if (!status || status->Title.empty()) return "";
    return status->Detail.empty() ? status->Title : status->Title + "\n" + status->Detail;
}

}  // namespace platform::presenters::gtk
