#pragma once
// The keyboard shortcuts of a guest's screen as the person reads them, from the control's
// keyboard settings (the configuration's keyboard record), and the window that lists them.
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace platform::rdp {
struct ScreenSource;
}

namespace platform::presenters::gtk {

struct KeyboardShortcut {
    std::string keys;    // "Ctrl+Alt+Left"
    std::string action;  // "Release the keyboard"
    friend bool operator==(const KeyboardShortcut&, const KeyboardShortcut&) = default;
};

// In the order a person looks for them: getting the keyboard back first.
std::vector<KeyboardShortcut> KeyboardShortcutsOf(const rdp::ScreenSource& source);
// Where key combinations such as Alt+Tab go, as the hook mode says.
std::string KeyCombinationsText(const rdp::ScreenSource& source);

// A window over `parent` listing them; it closes with its button, Escape or its frame. Owned
// by GTK (it goes when closed, or with its parent).
GtkWidget* ShowKeyboardShortcuts(GtkWindow* parent, const rdp::ScreenSource& source);

}  // namespace platform::presenters::gtk
