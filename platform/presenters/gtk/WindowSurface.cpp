// A GtkFixed whose children take the rectangles they are given, not the sizes they ask for.
#include "presenters/gtk/WindowSurface.h"

#include <algorithm>

namespace platform::presenters::gtk {

namespace {

// Gives a GtkFixed subclass its own layout pass. PlaceInSurface stores a rectangle on each child
// and SetSurfaceSize stores the expected client size on the surface; both only queue a resize. The
// work happens in Allocate, which reads the two records back and gives each visible child its
// place. All of this state hangs on the widgets as object data and is freed with them.
constexpr char RectKey[] = "kivotos-surface-rect";
constexpr char SizeKey[] = "kivotos-surface-size";

// The parent instance comes first, as GObject's casts between the types require.
struct KivotosSurface {
    GtkFixed parent;
};
struct KivotosSurfaceClass {
    GtkFixedClass parent;
};

G_DEFINE_TYPE(KivotosSurface, kivotos_surface, GTK_TYPE_FIXED)

void NoSize(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 1; }

// The parent's pass runs first and still settles children that have no stored rectangle; the loop
// then overrides it for the rest. With a stored size of 800 and a surface allocated 790, a child
// at x 600 and 200 wide ends at 800, so it gets 790 - 600 = 190.
void Allocate(GtkWidget* widget, GtkAllocation* allocation) {
    GTK_WIDGET_CLASS(kivotos_surface_parent_class)->size_allocate(widget, allocation);
    auto* size = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(widget), SizeKey));
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item; item = item->next) {
        auto* child = GTK_WIDGET(item->data);
        auto* rect = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(child), RectKey));
        if (!rect || !gtk_widget_get_visible(child)) continue;
        GtkAllocation place{rect->x, rect->y, rect->width, rect->height};
        if (size && size->width > 0 && rect->x + rect->width == size->width)
            place.width = std::max(1, allocation->width - rect->x);
        if (size && size->height > 0 && rect->y + rect->height == size->height)
            place.height = std::max(1, allocation->height - rect->y);
        // Without a window of its own, the surface's children are allocated in the coordinates of
        // an ancestor's window, so the surface's own offset is added.
        if (!gtk_widget_get_has_window(widget)) {
            place.x += allocation->x;
            place.y += allocation->y;
        }
        // Asked for first, as GTK wants of every allocation.
        gint ignored;
        gtk_widget_get_preferred_width(child, &ignored, nullptr);
        gtk_widget_get_preferred_height_for_width(child, place.width, &ignored, nullptr);
        gtk_widget_size_allocate(child, &place);
    }
    g_list_free(children);
}

void kivotos_surface_class_init(KivotosSurfaceClass* type) {
    auto* widget = GTK_WIDGET_CLASS(type);
    widget->get_preferred_width = NoSize;
    widget->get_preferred_height = NoSize;
    widget->size_allocate = Allocate;
}

void kivotos_surface_init(KivotosSurface*) {}

}  // namespace

GtkWidget* NewWindowSurface() { return GTK_WIDGET(g_object_new(kivotos_surface_get_type(), nullptr)); }

void PlaceInSurface(GtkWidget* surface, GtkWidget* child, const GdkRectangle& rect) {
    g_object_set_data_full(G_OBJECT(child), RectKey, g_memdup2(&rect, sizeof rect), g_free);
    // A child already inside keeps its old GtkFixed position; the rectangle stored above is what
    // Allocate uses.
    if (gtk_widget_get_parent(child) != surface) gtk_fixed_put(GTK_FIXED(surface), child, rect.x, rect.y);
    gtk_widget_queue_resize(surface);
}

void SetSurfaceSize(GtkWidget* surface, gint width, gint height) {
    auto* size = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(surface), SizeKey));
    // An unchanged size queues no new layout pass.
    if (size && size->width == width && size->height == height) return;
    GdkRectangle wanted{0, 0, width, height};
    g_object_set_data_full(G_OBJECT(surface), SizeKey, g_memdup2(&wanted, sizeof wanted), g_free);
    gtk_widget_queue_resize(surface);
}

}  // namespace platform::presenters::gtk
