// The connection bar of a full-screen session.
#include "presenters/gtk/ConnectionBar.h"

#include <memory>

#include "presenters/gtk/GtkHandles.h"

namespace platform::presenters::gtk {

namespace {

// Builds the bar out of plain GTK widgets, with no C++ object behind it. The text label, the
// warning icon and the menu button are hung on the bar itself under these keys, so the setters
// need only the bar's pointer to find them again. The buttons share one callback and differ in the
// action they pass to it. The bar is made hidden, and its owner decides when it shows.
constexpr char LabelKey[] = "kivotos-bar-label";
constexpr char NoticeKey[] = "kivotos-bar-notice";
constexpr char MenuKey[] = "kivotos-bar-menu";

// The click handler keeps its own share of `pressed`, so the callback lives as long as any button
// that can still call it.
GtkWidget* BarButton(const char* name, const char* icon, const char* tooltip, BarAction action,
                     const std::shared_ptr<std::function<void(BarAction)>>& pressed) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_name(button, name);
    gtk_widget_set_tooltip_text(button, tooltip);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    // The guest keeps the keyboard: a click on the bar must not take it away.
    gtk_widget_set_can_focus(button, FALSE);
    ConnectSignal<void()>(button, "clicked", [pressed, action] { (*pressed)(action); });
    return button;
}

}  // namespace

GtkWidget* NewConnectionBar(std::function<void(BarAction)> pressed) {
    auto shared = std::make_shared<std::function<void(BarAction)>>(std::move(pressed));
    // An event box of its own window, so that it stays above the guest's screen.
    GtkWidget* bar = gtk_event_box_new();
    gtk_widget_set_name(bar, "ConnectionBar");
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(bar), TRUE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "osd");
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "osd");
    gtk_widget_set_margin_start(box, 8);
    gtk_widget_set_margin_end(box, 4);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_widget_set_name(label, "ConnectionBarText");
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    // With the ellipsis this caps the label's natural width: a longer session name ends in dots
    // instead of widening the bar, which is placed by its natural width.
    gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
    gtk_widget_set_margin_end(label, 12);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    // Shown only while the session has something it cannot carry here; its tooltip says what.
    GtkWidget* notice = gtk_image_new_from_icon_name("dialog-warning-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_name(notice, "ConnectionBarNotice");
    gtk_widget_set_margin_end(notice, 8);
    // Keeps the icon out of the gtk_widget_show_all below; without it the warning would show
    // before there is a notice.
    gtk_widget_set_no_show_all(notice, TRUE);
    gtk_box_pack_start(GTK_BOX(box), notice, FALSE, FALSE, 0);
    GtkWidget* menu = BarButton("ConnectionBarMenu", "open-menu-symbolic", "Send keys, screenshot, shortcuts",
                                BarAction::Menu, shared);
    gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box),
                       BarButton("ConnectionBarMinimize", "window-minimize-symbolic", "Minimize", BarAction::Minimize,
                                 shared),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box),
                       BarButton("ConnectionBarRestore", "view-restore-symbolic", "Restore", BarAction::Restore,
                                 shared),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box),
                       BarButton("ConnectionBarClose", "window-close-symbolic", "Close", BarAction::Close, shared),
                       FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(bar), box);
    // Borrowed pointers: the container holds the references, so these entries are good only while
    // the children stay in the bar.
    g_object_set_data(G_OBJECT(bar), LabelKey, label);
    g_object_set_data(G_OBJECT(bar), NoticeKey, notice);
    g_object_set_data(G_OBJECT(bar), MenuKey, menu);
    gtk_widget_show_all(box);
    // The box's content is shown already, the bar is not. This keeps a gtk_widget_show_all on the
    // surface around it from revealing the bar; it takes a show of its own.
    gtk_widget_set_no_show_all(bar, TRUE);
    // Raised when shown: the guest's screen may have been put in after it.
    g_signal_connect(bar, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                         if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_raise(window);
                     }),
                     nullptr);
    return bar;
}

// The text is set as plain text, not markup, so a name with & or < in it appears as written.
void SetConnectionBarText(GtkWidget* bar, const std::string& text) {
    auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(bar), LabelKey));
    if (label) gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

// An empty notice clears both tooltips, as a null text removes them, and hides the icon. Otherwise
// the same text goes on the bar and the icon, and the icon appears.
void SetConnectionBarNotice(GtkWidget* bar, const std::string& notice) {
    gtk_widget_set_tooltip_text(bar, notice.empty() ? nullptr : notice.c_str());
    if (auto* icon = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(bar), NoticeKey))) {
        gtk_widget_set_tooltip_text(icon, notice.empty() ? nullptr : notice.c_str());
        gtk_widget_set_visible(icon, !notice.empty());
    }
}

// The result is borrowed from the bar: callers must not release it or keep it past the bar's life.
GtkWidget* ConnectionBarMenuButton(GtkWidget* bar) {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(bar), MenuKey));
}

}  // namespace platform::presenters::gtk
