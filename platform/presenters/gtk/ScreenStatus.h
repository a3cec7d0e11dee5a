#pragma once
// A status over the guest's screen while the person waits (the machine is paused, starting,
// restoring, saving): the last picture stays, dimmed, with the status in its middle.
#include <string>

#include <gtk/gtk.h>

#include "host/console/ConsoleService.h"

namespace platform::presenters::gtk {

// What a person reads over the screen: a title ("Saving") and a line below it with the
// progress, if the engine tells it. An empty title: no status.
struct ScreenStatusText {
    std::string Title;
    std::string Detail;
    // Nothing of the guest's to show under it yet (a guest that is starting): the status covers
    // whatever the screen's server draws in its place.
    bool Covers = false;
    friend bool operator==(const ScreenStatusText&, const ScreenStatusText&) = default;
};
ScreenStatusText DescribeScreenStatus(const host::GuestScreenStatus& status);

// An empty title takes the status away. The screen widget draws it over its own picture.
void SetScreenStatus(GtkWidget* screen, const ScreenStatusText& status);
std::string ScreenStatusOf(GtkWidget* screen);  // its title and detail, a line each
// `screen` says what `layer`, drawn above it, shows.
void ShareScreenStatus(GtkWidget* screen, GtkWidget* layer);

// Draws a text (Pango markup if `markup`) in the middle of the widget, in cairo's colour.
void DrawCentredText(GtkWidget* widget, cairo_t* cairo, const std::string& text, bool markup);

}  // namespace platform::presenters::gtk
