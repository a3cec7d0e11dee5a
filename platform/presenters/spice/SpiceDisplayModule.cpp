// A spice-gtk session and its display in one widget: the module behind SpiceScreen.h, loaded
// when the first enhanced session is shown.
#include "presenters/spice/SpiceDisplayModule.h"

#include <spice-client-gtk.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "presenters/gtk/GtkHandles.h"
#include "presenters/gtk/SessionKeyboard.h"
#include "presenters/spice/SharedDriveView.h"
#include "presenters/spice/SpiceClipboard.h"
#include "presenters/spice/SpiceFileDrops.h"
#include "presenters/spice/SpiceMediaSession.h"
#include "presenters/spice/SpiceUsbRedirection.h"

namespace platform::presenters::gtk {

namespace {

constexpr char StateKey[] = "kivotos-spice-screen";

struct ScreenState {
    GObjectRef<SpiceSession> session;
    std::shared_ptr<SpiceUsbRedirection> usb;  // gone before the session it listens to
    SpiceRedirection redirection;
    VncKeyboard keyboard;
    SpiceInput input;
    bool keyboardHeld = false, mouseHeld = false;
    GtkWidget* container = nullptr;
    SpiceDisplay* display = nullptr;
    // The guest's shared folder: the shared drives and nothing else. None: no folder is offered.
    std::unique_ptr<spice::SharedDriveView> drives;
    // Files dropped on the display, copied into the guest while the clipboard crosses.
    std::shared_ptr<SpiceFileDrops> fileDrops = std::make_shared<SpiceFileDrops>();

    // Disconnects explicitly, because dropping this reference ends nothing while another holder
    // keeps the session alive. The body runs before the members are destroyed, so the session is
    // still valid here.
    ~ScreenState() {
        if (session) spice_session_disconnect(session.get());
    }
};

ScreenState* StateOf(GtkWidget* screen) {
    return static_cast<ScreenState*>(g_object_get_data(G_OBJECT(screen), StateKey));
}

void ApplyKeyboard(ScreenState& state) {
    if (!state.display) return;
    // Not allowed, the display takes the keyboard on no focus or pointer crossing either.
    g_object_set(state.display, "grab-keyboard", state.keyboard.grabCombinations && state.input.allowed, nullptr);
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
        // spice-gtk refuses an empty list out loud (Ctrl+Alt+Del lifts nothing).
        if (!hotkey.lift.empty())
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

void LetInputGo(ScreenState& state) {
    if (!state.display) return;
    spice_display_keyboard_ungrab(state.display);
    spice_display_mouse_ungrab(state.display);
}

void TellHeld(ScreenState& state) {
    if (state.input.held) state.input.held(state.keyboardHeld || state.mouseHeld, state.input.data);
}

void KeyboardGrab(SpiceDisplay*, gboolean held, gpointer data) {
    auto& state = *static_cast<ScreenState*>(data);
    state.keyboardHeld = held;
    TellHeld(state);
}

void MouseGrab(SpiceDisplay*, gboolean held, gpointer data) {
    auto& state = *static_cast<ScreenState*>(data);
    state.mouseHeld = held;
    TellHeld(state);
}

// Each channel the guest offers: connected when the settings want what it carries. The sound
// channels wanted are left to the audio backend, which connects them itself; one not wanted is
// kept from it.
void ChannelNew(SpiceSession* session, SpiceChannel* channel, gpointer data) {
    auto& state = *static_cast<ScreenState*>(data);
    if (auto media = SpiceMediaChannelOf(channel)) {
        if (!SpiceMediaChannelTaken(SpiceMediaOf(state.redirection), *media)) {
            g_signal_stop_emission_by_name(session, "channel-new");
            return;
        }
        if (*media != SpiceMediaChannel::Smartcard) return;
    }
    if (SPICE_IS_USBREDIR_CHANNEL(channel)) {
        if (!state.usb) return;
        WatchUsbRedirectionChannel(state.usb, channel);
    }
    if (SPICE_IS_MAIN_CHANNEL(channel)) {
        state.fileDrops->SetMainChannel(SPICE_MAIN_CHANNEL(channel));
        if (!state.redirection.clipboard) KeepClipboardsApart(SPICE_MAIN_CHANNEL(channel));
    }
    if (SPICE_IS_WEBDAV_CHANNEL(channel) && !state.drives) return;
    if (SPICE_IS_DISPLAY_CHANNEL(channel) && !state.display) {
        int id = 0;
        g_object_get(channel, "channel-id", &id, nullptr);
        state.display = spice_display_new(session, id);
        // The guest takes the area's size (with its agent); without one its picture is scaled.
        g_object_set(state.display, "resize-guest", TRUE, "scaling", TRUE, nullptr);
        g_signal_connect(state.display, "key-press-event", G_CALLBACK(HotkeyPressed), &state);
        g_signal_connect(state.display, "keyboard-grab", G_CALLBACK(KeyboardGrab), &state);
        g_signal_connect(state.display, "mouse-grab", G_CALLBACK(MouseGrab), &state);
        ApplyKeyboard(state);
        gtk_container_add(GTK_CONTAINER(state.container),
                          state.fileDrops->Wrap(state.display, state.redirection.clipboard));
        gtk_widget_show(GTK_WIDGET(state.display));
    }
    if (!SPICE_IS_MAIN_CHANNEL(channel)) spice_channel_connect(channel);
}

void ShowDrives(ScreenState& state, const std::vector<SpiceSharedDrive>& drives) {
    if (!state.drives) return;
    std::vector<spice::SharedDriveEntry> entries;
    for (const auto& drive : drives) entries.push_back({drive.name, drive.path});
    state.drives->Show(entries);
}

// spice-gtk shares one folder: a view of the shared drives takes its place.
void ShareDrives(ScreenState& state, SpiceSession* session) {
    const auto& redirection = state.redirection;
    if (redirection.drives.empty() && !redirection.dynamicDrives) return;
    try {
        state.drives = std::make_unique<spice::SharedDriveView>();
        ShowDrives(state, redirection.drives);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "kivotos: the session shares no drives: %s\n", error.what());
        state.drives.reset();
        return;
    }
    g_object_set(session, "shared-dir", state.drives->Folder().c_str(), "share-dir-ro", FALSE, nullptr);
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
    bool usb = !redirection.usbDevices.empty();
    g_object_set(session, "unix-path", socket.c_str(), "enable-usbredir", usb, nullptr);
    ShareDrives(*state, session);
    if (usb) state->usb = StartSpiceUsbRedirection(session, redirection);
    // Ours first: it decides which channels the audio backend gets to see, and guards the main
    // channel's clipboard before spice-gtk's session connects to it.
    g_signal_connect(session, "channel-new", G_CALLBACK(ChannelNew), state);
    // Never spice-gtk's own choice of devices (every one plugged in): only the named ones go.
    g_object_set(spice_gtk_session_get(session), "auto-clipboard", redirection.clipboard, "auto-usbredir", FALSE,
                 nullptr);
    StartSpiceMedia(session, SpiceMediaOf(redirection));
    spice_session_connect(session);
    return container;
}

void SetKeyboard(GtkWidget* screen, const VncKeyboard& keyboard) {
    // A widget that was not made by NewScreen carries no state and is ignored.
    if (auto* state = StateOf(screen)) {
        state->keyboard = keyboard;
        ApplyKeyboard(*state);
    }
}

void SetInput(GtkWidget* screen, const SpiceInput& input) {
    auto* state = StateOf(screen);
    if (!state) return;
    state->input = input;
    ApplyKeyboard(*state);
    if (!input.allowed) LetInputGo(*state);
}

void SetSharedDrives(GtkWidget* screen, const std::vector<SpiceSharedDrive>& drives) {
    if (auto* state = StateOf(screen)) ShowDrives(*state, drives);
}

void SendKeys(GtkWidget* screen, const guint* keys, int count) {
    auto* state = StateOf(screen);
    if (state && state->display && count > 0)
        spice_display_send_keys(state->display, keys, count, SPICE_DISPLAY_KEY_EVENT_CLICK);
}

GdkPixbuf* Picture(GtkWidget* screen) {
    auto* state = StateOf(screen);
    return state && state->display ? spice_display_get_pixbuf(state->display) : nullptr;
}

}  // namespace

}  // namespace platform::presenters::gtk

extern "C" {

// Both pointers must be valid, but only during the call: the redirection is copied into the state.
// C linkage keeps the name plain, so that it can be looked up with dlsym.
GtkWidget* KivotosNewSpiceScreen(const char* socket, const platform::presenters::gtk::SpiceRedirection* redirection) {
    return platform::presenters::gtk::NewScreen(socket, *redirection);
}

void KivotosSetSpiceKeyboard(GtkWidget* screen, const platform::presenters::gtk::VncKeyboard* keyboard) {
    platform::presenters::gtk::SetKeyboard(screen, *keyboard);
}

void KivotosSetSpiceInput(GtkWidget* screen, const platform::presenters::gtk::SpiceInput* input) {
    platform::presenters::gtk::SetInput(screen, *input);
}

void KivotosSetSpiceSharedDrives(GtkWidget* screen,
                                 const std::vector<platform::presenters::gtk::SpiceSharedDrive>* drives) {
    platform::presenters::gtk::SetSharedDrives(screen, *drives);
}

void KivotosSendSpiceKeys(GtkWidget* screen, const guint* keys, int count) {
    platform::presenters::gtk::SendKeys(screen, keys, count);
}

GdkPixbuf* KivotosSpiceScreenPicture(GtkWidget* screen) { return platform::presenters::gtk::Picture(screen); }

}  // extern "C"
