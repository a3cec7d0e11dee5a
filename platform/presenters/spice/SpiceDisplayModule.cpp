// A spice-gtk session and its display in one widget: the module behind SpiceScreen.h, loaded
// when the first enhanced session is shown.
#include "presenters/spice/SpiceDisplayModule.h"

#include <memory>

#include <spice-client-gtk.h>

#include "presenters/gtk/GtkHandles.h"
#include "presenters/gtk/SessionKeyboard.h"
#include "presenters/spice/SpiceClipboard.h"
#include "presenters/spice/SpiceFileDrops.h"

namespace platform::presenters::gtk {

namespace {

constexpr char StateKey[] = "kivotos-spice-screen";

struct ScreenState {
    GObjectRef<SpiceSession> session;
    SpiceRedirection redirection;
    VncKeyboard keyboard;
    GtkWidget* container = nullptr;
    SpiceDisplay* display = nullptr;
    // Files dropped on the display, copied into the guest while the clipboard crosses.
    std::shared_ptr<SpiceFileDrops> fileDrops = std::make_shared<SpiceFileDrops>();

    ~ScreenState() {
        if (session) spice_session_disconnect(session.get());
    }
};

ScreenState* StateOf(GtkWidget* screen) {
    return static_cast<ScreenState*>(g_object_get_data(G_OBJECT(screen), StateKey));
}

void ApplyKeyboard(ScreenState& state) {
    if (!state.display) return;
    g_object_set(state.display, "grab-keyboard", state.keyboard.grabCombinations, nullptr);
    guint release[] = {GDK_KEY_Control_L, GDK_KEY_Alt_L, state.keyboard.releaseLeft};
    SpiceGrabSequence* sequence = spice_grab_sequence_new(G_N_ELEMENTS(release), release);
    spice_display_set_grab_keys(state.display, sequence);
    spice_grab_sequence_free(sequence);
}

gboolean HotkeyPressed(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto& state = *static_cast<ScreenState*>(data);
    if (!state.display) return FALSE;
    auto hotkey = HotkeyOf(state.keyboard, event->keyval, event->state);
    if (hotkey.action == HotkeyOutcome::Action::SendCombination) {
        spice_display_send_keys(state.display, hotkey.lift.data(), static_cast<int>(hotkey.lift.size()),
                                SPICE_DISPLAY_KEY_EVENT_RELEASE);
        spice_display_send_keys(state.display, hotkey.combination.data(), static_cast<int>(hotkey.combination.size()),
                                SPICE_DISPLAY_KEY_EVENT_CLICK);
        return TRUE;
    }
    if (hotkey.action == HotkeyOutcome::Action::ReleaseKeyboard) {
        spice_display_keyboard_ungrab(state.display);
        spice_display_mouse_ungrab(state.display);
        if (GtkWidget* top = gtk_widget_get_toplevel(widget); GTK_IS_WINDOW(top))
            gtk_window_set_focus(GTK_WINDOW(top), nullptr);
        return TRUE;
    }
    return FALSE;
}

// Each channel the guest offers: connected when the settings want what it carries. Audio's
// own channels are left to the audio backend, except capture when it is not wanted.
void ChannelNew(SpiceSession* session, SpiceChannel* channel, gpointer data) {
    auto& state = *static_cast<ScreenState*>(data);
    if (SPICE_IS_RECORD_CHANNEL(channel)) {
        if (!state.redirection.audioCapture) g_signal_stop_emission_by_name(session, "channel-new");
        return;
    }
    if (SPICE_IS_PLAYBACK_CHANNEL(channel)) {
        if (!state.redirection.audioPlayback) g_signal_stop_emission_by_name(session, "channel-new");
        return;
    }
    if (SPICE_IS_MAIN_CHANNEL(channel)) {
        state.fileDrops->SetMainChannel(SPICE_MAIN_CHANNEL(channel));
        if (!state.redirection.clipboard) KeepClipboardsApart(SPICE_MAIN_CHANNEL(channel));
    }
    if (SPICE_IS_USBREDIR_CHANNEL(channel) && !state.redirection.usbDevices) return;
    if (SPICE_IS_WEBDAV_CHANNEL(channel) && !state.redirection.sharedFolder) return;
    if (SPICE_IS_DISPLAY_CHANNEL(channel) && !state.display) {
        int id = 0;
        g_object_get(channel, "channel-id", &id, nullptr);
        state.display = spice_display_new(session, id);
        // The guest takes the area's size (with its agent); without one its picture is scaled.
        g_object_set(state.display, "resize-guest", TRUE, "scaling", TRUE, nullptr);
        g_signal_connect(state.display, "key-press-event", G_CALLBACK(HotkeyPressed), &state);
        ApplyKeyboard(state);
        gtk_container_add(GTK_CONTAINER(state.container),
                          state.fileDrops->Wrap(state.display, state.redirection.clipboard));
        gtk_widget_show(GTK_WIDGET(state.display));
    }
    if (!SPICE_IS_MAIN_CHANNEL(channel)) spice_channel_connect(channel);
}

GtkWidget* NewScreen(const std::string& socket, const SpiceRedirection& redirection) {
    GtkWidget* container = gtk_event_box_new();
    auto* state = new ScreenState;
    g_object_set_data_full(G_OBJECT(container), StateKey, state,
                           [](gpointer data) { delete static_cast<ScreenState*>(data); });
    state->container = container;
    state->redirection = redirection;
    state->session = GObjectRef<SpiceSession>(spice_session_new());
    SpiceSession* session = state->session.get();
    bool audio = redirection.audioPlayback || redirection.audioCapture;
    g_object_set(session, "unix-path", socket.c_str(), "enable-audio", audio, "enable-usbredir", redirection.usbDevices,
                 nullptr);
    if (redirection.sharedFolder) g_object_set(session, "shared-dir", g_get_home_dir(), "share-dir-ro", FALSE, nullptr);
    // Ours first: it decides which channels the audio backend gets to see, and guards the main
    // channel's clipboard before spice-gtk's session connects to it.
    g_signal_connect(session, "channel-new", G_CALLBACK(ChannelNew), state);
    g_object_set(spice_gtk_session_get(session), "auto-clipboard", redirection.clipboard, "auto-usbredir",
                 redirection.usbDevices, nullptr);
    if (audio) spice_audio_get(session, nullptr);
    spice_session_connect(session);
    return container;
}

void SetKeyboard(GtkWidget* screen, const VncKeyboard& keyboard) {
    if (auto* state = StateOf(screen)) {
        state->keyboard = keyboard;
        ApplyKeyboard(*state);
    }
}

}  // namespace

}  // namespace platform::presenters::gtk

extern "C" {

GtkWidget* KivotosNewSpiceScreen(const char* socket, const platform::presenters::gtk::SpiceRedirection* redirection) {
    return platform::presenters::gtk::NewScreen(socket, *redirection);
}

void KivotosSetSpiceKeyboard(GtkWidget* screen, const platform::presenters::gtk::VncKeyboard* keyboard) {
    platform::presenters::gtk::SetKeyboard(screen, *keyboard);
}

}  // extern "C"
