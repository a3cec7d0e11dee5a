// The window's icon: the theme finds the files on the GTK thread, GTK's workers decode them.
#include "presenters/gtk/WindowIcon.h"

#include <memory>

#include "presenters/gtk/GtkMainThread.h"

namespace platform::presenters::gtk {

namespace {

// The sizes window managers and task switchers ask for.
constexpr gint IconSizes[] = {16, 24, 32, 48, 64, 128};

// The pictures of one window's icon while they are decoded.
class IconLoad {
public:
    IconLoad(GtkWindow* window, int pending) : pending_(pending) { g_weak_ref_init(&window_, window); }
    ~IconLoad() {
        g_weak_ref_clear(&window_);
        g_list_free_full(pictures_, g_object_unref);
    }
    IconLoad(const IconLoad&) = delete;
    IconLoad& operator=(const IconLoad&) = delete;

    // Takes one picture, or null for a size that could not be decoded; true once all have come.
    bool Add(GdkPixbuf* picture) {
        // Smallest first, whichever decodes first.
        if (picture)
            pictures_ = g_list_insert_sorted(pictures_, picture, [](gconstpointer a, gconstpointer b) {
                return gdk_pixbuf_get_width(GDK_PIXBUF(a)) - gdk_pixbuf_get_width(GDK_PIXBUF(b));
            });
        return --pending_ == 0;
    }

    void HandOver() {
        if (!pictures_) return;
        if (gpointer window = g_weak_ref_get(&window_)) {
            gtk_window_set_icon_list(GTK_WINDOW(window), pictures_);
            g_object_unref(window);
        }
    }

private:
    GWeakRef window_;
    GList* pictures_ = nullptr;
    int pending_;
};

using SharedLoad = std::shared_ptr<IconLoad>;

void Decoded(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SharedLoad> load(static_cast<SharedLoad*>(data));
    GError* error = nullptr;
    GdkPixbuf* picture = gtk_icon_info_load_icon_finish(GTK_ICON_INFO(source), result, &error);
    // A size that does not decode is left out; the window takes the others.
    if (error) g_error_free(error);
    if (!(*load)->Add(picture)) return;
    // Handing the pictures to the window manager writes them all to the X server: not while a
    // picture of the guest may be on its way.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) {
            static_cast<SharedLoad*>(data)->get()->HandOver();
            return G_SOURCE_REMOVE;
        },
        load.release(), [](gpointer data) { delete static_cast<SharedLoad*>(data); });
}

}  // namespace

void LoadWindowIcon(GtkWindow* window) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    const char* name = gtk_icon_theme_has_icon(theme, ProgramIconName) ? ProgramIconName : "computer";
    GtkIconInfo* found[G_N_ELEMENTS(IconSizes)] = {};
    int count = 0;
    for (gint size : IconSizes)
        if (GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name, size, GTK_ICON_LOOKUP_FORCE_SIZE))
            found[count++] = info;
    if (count == 0) return;
    auto load = std::make_shared<IconLoad>(window, count);
    for (int i = 0; i < count; ++i) {
        gtk_icon_info_load_icon_async(found[i], nullptr, Decoded, new SharedLoad(load));
        g_object_unref(found[i]);
    }
}

}  // namespace platform::presenters::gtk
