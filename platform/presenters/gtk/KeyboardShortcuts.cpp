// The keyboard shortcuts' list and its window.
#include "presenters/gtk/KeyboardShortcuts.h"

#include <winuser.h>

#include <set>

#include "presenters/gtk/KeyTranslation.h"
#include "presenters/gtk/SessionKeyboard.h"
#include "rdp/ScreenSource.h"

namespace platform::presenters::gtk {

namespace {

// Builds the list of Ctrl+Alt shortcuts that work on a guest's screen and shows it in a dialog.
// KeyboardShortcutsOf takes the keys from the session's settings, drops those that are unset or
// already claimed by another hotkey, and turns the rest into labels with CtrlAlt.
// ShowKeyboardShortcuts lays the pairs out in a grid and ends it with the sentence from
// KeyCombinationsText. The list is made when the dialog opens, so an open dialog does not follow
// later changes of the settings.
std::string CtrlAlt(guint key) {
    if (key == 0) return {};
    gchar* label = gtk_accelerator_get_label(key, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK));
    std::string text = label ? label : "";
    g_free(label);
    return text;
}

}  // namespace

std::vector<KeyboardShortcut> KeyboardShortcutsOf(const rdp::ScreenSource& source) {
    // The keys that act, which is what the settings name (a setting that names no key this
    // screen knows acts as its default, and is listed so).
    VncKeyboard keyboard = SessionKeyboardOf(source, false);
    guint fullScreen = KeyvalOf(static_cast<UINT>(source.FullScreenHotkey));
    // The full-screen key is Break, which keyboards label Pause.
    if (source.FullScreenHotkey == 0x03) fullScreen = GDK_KEY_Pause;
    // Of two hotkeys on one key the first of the screen's order acts: the full-screen key, the
    // release keys, then the combinations.
    std::set<guint> taken;
    // Asking also claims the key, so the order of the calls decides who wins, and each hotkey may
    // be asked about once. If the full-screen key and the Ctrl+Alt+Del key are the same, the first
    // call gets true and the second false, and only full screen is listed.
    auto acts = [&](guint key) { return key != 0 && taken.insert(key).second; };
    // Claimed before the release keys although it is listed after them: the order of claiming
    // follows the screen, the order of listing follows the reader.
    bool fullScreenActs = acts(fullScreen);
    bool leftActs = acts(keyboard.releaseLeft), rightActs = acts(keyboard.releaseRight);
    std::vector<KeyboardShortcut> shortcuts;
    std::string release = leftActs ? CtrlAlt(keyboard.releaseLeft) : "";
    // Two release keys share one line, "Ctrl+Alt+Left or Ctrl+Alt+Right". If both settings name
    // one key, the right one loses its claim and the line names it once.
    if (rightActs) release += (release.empty() ? "" : " or ") + CtrlAlt(keyboard.releaseRight);
    if (!release.empty()) shortcuts.push_back({release, "Release the keyboard and the pointer"});
    if (fullScreenActs) shortcuts.push_back({CtrlAlt(fullScreen), "Full screen on or off"});
    auto add = [&](guint key, const char* action) {
        if (acts(key)) shortcuts.push_back({CtrlAlt(key), action});
    };
    add(keyboard.ctrlAltDel, "Send Ctrl+Alt+Del to the guest");
    add(keyboard.ctrlEsc, "Send Ctrl+Esc to the guest");
    add(keyboard.altEsc, "Send Alt+Esc to the guest");
    add(keyboard.altTab, "Send Alt+Tab to the guest");
    add(keyboard.altShiftTab, "Send Alt+Shift+Tab to the guest");
    add(keyboard.altSpace, "Send Alt+Space to the guest");
    // Fixed rather than taken from the settings, so the list is not empty even when no hotkey
    // acts.
    shortcuts.push_back({"Menu or Shift+F10", "The display's menu, while the keyboard is not held"});
    return shortcuts;
}

std::string KeyCombinationsText(const rdp::ScreenSource& source) {
    switch (source.KeyboardHookMode) {
    case 1: return "Key combinations such as Alt+Tab go to the guest.";
    case 2: return "Key combinations such as Alt+Tab go to the guest in full screen only.";
    // Takes 0 and also any mode that is not known here.
    default: return "Key combinations such as Alt+Tab stay on this computer.";
    }
}

GtkWidget* ShowKeyboardShortcuts(GtkWindow* parent, const rdp::ScreenSource& source) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons("Keyboard shortcuts", parent,
                                                    GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                    "_Close", GTK_RESPONSE_CLOSE, nullptr);
    gtk_widget_set_name(dialog, "KeyboardShortcuts");
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    GtkWidget* grid = gtk_grid_new();
    gtk_widget_set_name(grid, "KeyboardShortcutsList");
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 24);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 18);
    int row = 0;
    for (const auto& shortcut : KeyboardShortcutsOf(source)) {
        GtkWidget* keys = gtk_label_new(shortcut.keys.c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(keys), "dim-label");
        // Keys are set to the right and actions to the left, so the two meet at the gap between
        // the columns.
        gtk_label_set_xalign(GTK_LABEL(keys), 1);
        GtkWidget* action = gtk_label_new(shortcut.action.c_str());
        gtk_label_set_xalign(GTK_LABEL(action), 0);
        gtk_grid_attach(GTK_GRID(grid), keys, 0, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), action, 1, row, 1, 1);
        ++row;
    }
    // After the loop, row is the first free one; the sentence goes there across both columns.
    GtkWidget* combinations = gtk_label_new(KeyCombinationsText(source).c_str());
    gtk_label_set_xalign(GTK_LABEL(combinations), 0);
    gtk_widget_set_margin_top(combinations, 6);
    gtk_grid_attach(GTK_GRID(grid), combinations, 0, row, 2, 1);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
    // The Close button, Escape and the frame's close button all arrive as a response, so this one
    // handler ends the dialog in each case. The pointer returned below is not the caller's to free
    // and is dead after that.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(dialog);
    return dialog;
}

}  // namespace platform::presenters::gtk
