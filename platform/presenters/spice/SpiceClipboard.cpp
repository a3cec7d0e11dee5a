// The main channel's clipboard exchanges, ended before anyone hears of them.
#include "presenters/spice/SpiceClipboard.h"

namespace platform::presenters::gtk {

namespace {

void Stop(SpiceMainChannel* main, const char* signal) { g_signal_stop_emission_by_name(main, signal); }

}  // namespace

void KeepClipboardsApart(SpiceMainChannel* main) {
    // The guest copied something: the desktop's clipboard is not offered it.
    g_signal_connect(main, "main-clipboard-selection-grab",
                     G_CALLBACK(+[](SpiceMainChannel* main, guint, gpointer, guint, gpointer) -> gboolean {
                         Stop(main, "main-clipboard-selection-grab");
                         return FALSE;
                     }),
                     nullptr);
    // The guest asks for what the desktop copied: it gets nothing.
    g_signal_connect(main, "main-clipboard-selection-request",
                     G_CALLBACK(+[](SpiceMainChannel* main, guint, guint, gpointer) -> gboolean {
                         Stop(main, "main-clipboard-selection-request");
                         return FALSE;
                     }),
                     nullptr);
    // What the guest sends unasked is not put on the desktop's clipboard.
    g_signal_connect(main, "main-clipboard-selection",
                     G_CALLBACK(+[](SpiceMainChannel* main, guint, guint, gpointer, guint, gpointer) {
                         Stop(main, "main-clipboard-selection");
                     }),
                     nullptr);
    g_signal_connect(main, "main-clipboard-selection-release", G_CALLBACK(+[](SpiceMainChannel* main, guint, gpointer) {
                         Stop(main, "main-clipboard-selection-release");
                     }),
                     nullptr);
}

}  // namespace platform::presenters::gtk
