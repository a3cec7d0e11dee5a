#pragma once
// The display control's connection bar in full screen: a small bar at the top centre of the
// guest's screen with the session's name and the buttons that restore the window, minimize it
// and close the session (which asks first, as the window's close does).
#include <functional>
#include <string>

#include <gtk/gtk.h>

namespace platform::presenters::gtk {

enum class BarAction { Restore, Minimize, Close, Menu };

// A new bar, hidden; `pressed` runs on the GTK thread for each button.
GtkWidget* NewConnectionBar(std::function<void(BarAction)> pressed);
void SetConnectionBarText(GtkWidget* bar, const std::string& text);
// What the session cannot carry here, as the bar's tooltip; empty: none.
void SetConnectionBarNotice(GtkWidget* bar, const std::string& notice);
// The button that opens the display's menu, which the menu drops down from.
GtkWidget* ConnectionBarMenuButton(GtkWidget* bar);

}  // namespace platform::presenters::gtk
