#pragma once
// The entry points of the enhanced session's display module (kivotos-spice-screen.so). spice-gtk
// and the libraries it brings (GStreamer, NSS, USB redirection, ...) cost every start of the
// program tens of milliseconds when linked; as a module they are loaded only when an enhanced
// session is first shown. The loader (presenters/gtk/SpiceScreen.cpp) finds them by these names.
#include <gtk/gtk.h>

#include "presenters/gtk/SpiceScreen.h"

// The module's file, beside the program.
inline constexpr char SpiceDisplayModuleFile[] = "kivotos-spice-screen.so";

extern "C" {
// NewSpiceScreen, SetSpiceKeyboard and SetSpiceInput of SpiceScreen.h, across the module's boundary.
__attribute__((visibility("default"))) GtkWidget* KivotosNewSpiceScreen(
    const char* socket, const platform::presenters::gtk::SpiceRedirection* redirection);
__attribute__((visibility("default"))) void KivotosSetSpiceKeyboard(
    GtkWidget* screen, const platform::presenters::gtk::VncKeyboard* keyboard);
__attribute__((visibility("default"))) void KivotosSetSpiceInput(GtkWidget* screen,
                                                                 const platform::presenters::gtk::SpiceInput* input);
__attribute__((visibility("default"))) void KivotosSetSpiceSharedDrives(
    GtkWidget* screen, const std::vector<platform::presenters::gtk::SpiceSharedDrive>* drives);
__attribute__((visibility("default"))) void KivotosSendSpiceKeys(GtkWidget* screen, const guint* keys, int count);
__attribute__((visibility("default"))) GdkPixbuf* KivotosSpiceScreenPicture(GtkWidget* screen);
}
