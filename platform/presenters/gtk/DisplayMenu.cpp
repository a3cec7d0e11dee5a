// The display's menu.
#include "presenters/gtk/DisplayMenu.h"

#include <memory>

#include "presenters/gtk/GtkHandles.h"

namespace platform::presenters::gtk {

namespace {

// Builds the menu and turns the activation of an item into a DisplayMenuChoice for one shared
// callback. The choice is not delivered from the signal handler but from an idle source, which
// owns a copy of it and a share of the callback, so it does not depend on the menu still existing.
// The combinations come from a list made once, in the order the submenu shows them. Whether a key
// press should open the menu is decided apart from this, from the event alone.
GtkWidget* Item(const char* name, const std::string& label, bool sensitive) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label.c_str());
    gtk_widget_set_name(item, name);
    gtk_widget_set_sensitive(item, sensitive);
    return item;
}

}  // namespace

const std::vector<SentCombination>& SendKeysCombinations() {
    // Filled on the first call and constant afterwards, so the returned reference stays good for
    // later callers.
    static const std::vector<SentCombination> combinations = [] {
        std::vector<SentCombination> all{
            {"Ctrl+Alt+_Del", {GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_Delete}},
            {"Ctrl+Alt+_Backspace", {GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_BackSpace}},
        };
        // The function keys' values follow one another, so n = 5 gives GDK_KEY_F1 + 4, which is
        // F5.
        for (guint n = 1; n <= 12; ++n)
            all.push_back({"Ctrl+Alt+F" + std::to_string(n), {GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_F1 + n - 1}});
        all.push_back({"_Print", {GDK_KEY_Print}});
        return all;
    }();
    return combinations;
}

GtkWidget* NewDisplayMenu(bool shown, std::function<void(const DisplayMenuChoice&)> chosen) {
    auto shared = std::make_shared<std::function<void(const DisplayMenuChoice&)>>(std::move(chosen));
    GtkWidget* menu = gtk_menu_new();
    gtk_widget_set_name(menu, "DisplayMenu");
    // Run once the menu is down, so that what is chosen (a file chooser, a window, keys for the
    // guest) does not meet the menu's own grab of the keyboard and pointer.
    auto later = [shared](DisplayMenuChoice choice) {
        // Freed by the source's destroy notify, not by the callback, so it also goes if the source
        // is removed before it runs.
        auto* pending = new std::pair(shared, std::move(choice));
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                auto* each = static_cast<decltype(pending)>(data);
                (*each->first)(each->second);
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<decltype(pending)>(data); });
    };

    GtkWidget* sendKeys = Item("DisplayMenuSendKeys", "_Send keys", shown);
    GtkWidget* keys = gtk_menu_new();
    int index = 0;
    for (const auto& combination : SendKeysCombinations()) {
        // The name carries the position in the list: 0 is Ctrl+Alt+Del, 2 is Ctrl+Alt+F1 and 14 is
        // Print. A new entry in the middle renames those after it.
        std::string name = "DisplayMenuSendKeys" + std::to_string(index++);
        GtkWidget* item = Item(name.c_str(), combination.label, shown);
        ConnectSignal<void()>(item, "activate", [later, combination] {
            later({DisplayMenuChoice::Kind::SendKeys, combination.keys});
        });
        gtk_menu_shell_append(GTK_MENU_SHELL(keys), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(sendKeys), keys);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), sendKeys);

    GtkWidget* screenshot = Item("DisplayMenuScreenshot", "Take a _screenshot\u2026", shown);
    ConnectSignal<void()>(screenshot, "activate", [later] { later({DisplayMenuChoice::Kind::Screenshot, {}}); });
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), screenshot);

    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    GtkWidget* shortcuts = Item("DisplayMenuShortcuts", "_Keyboard shortcuts", true);
    ConnectSignal<void()>(shortcuts, "activate", [later] { later({DisplayMenuChoice::Kind::Shortcuts, {}}); });
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), shortcuts);
    gtk_widget_show_all(menu);
    return menu;
}

bool OpensDisplayMenu(const GdkEventKey& event) {
    constexpr guint modifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK;
    // Only these modifiers count, so Caps Lock or Num Lock does not get in the way: Shift+F10 with
    // Num Lock on still leaves just the shift bit, while Ctrl+Shift+F10 leaves two and is refused.
    guint held = event.state & modifiers;
    if (event.keyval == GDK_KEY_Menu) return held == 0;
    return event.keyval == GDK_KEY_F10 && held == GDK_SHIFT_MASK;
}

}  // namespace platform::presenters::gtk
