#pragma once
// What the display control's window shows when no real guest screen is behind it (the
// simulated engine): a plain area of the guest's size.
#include <gtk/gtk.h>

namespace platform::presenters::gtk {

GtkWidget* NewDisplayPlaceholder();

}  // namespace platform::presenters::gtk
