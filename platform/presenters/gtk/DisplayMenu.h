#pragma once
// The display's own menu, as viewers have it: key combinations the desktop would keep for
// itself sent to the guest, a screenshot of the guest's screen, and the list of the keyboard's
// shortcuts. Opened by the menu key (or Shift+F10) and by the full-screen connection bar.
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace platform::presenters::gtk {

// A combination the menu sends: pressed in order, released in reverse.
struct SentCombination {
    std::string label;
    std::vector<guint> keys;
};
const std::vector<SentCombination>& SendKeysCombinations();

struct DisplayMenuChoice {
    enum class Kind { SendKeys, Screenshot, Shortcuts };
    Kind kind = Kind::Shortcuts;
    std::vector<guint> keys;  // SendKeys
};

// A new menu; `shown` says whether a guest's screen is there to send keys to and take a picture
// of (the placeholder has none). `chosen` runs on the GTK thread once the menu has closed.
GtkWidget* NewDisplayMenu(bool shown, std::function<void(const DisplayMenuChoice&)> chosen);

// Whether a key press opens the menu: the menu key, or Shift+F10, with no other modifier.
bool OpensDisplayMenu(const GdkEventKey& event);

}  // namespace platform::presenters::gtk
