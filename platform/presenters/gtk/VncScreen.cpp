// A gtk-vnc display on a local socket.
#include "presenters/gtk/VncScreen.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <vncdisplay.h>

#include "presenters/gtk/SessionKeyboard.h"

namespace platform::presenters::gtk {

namespace {

// A connected local socket, or -1. A local connect answers at once, so it is made here rather
// than through GIO's asynchronous client, which costs the first picture tens of milliseconds.
int ConnectLocal(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

constexpr char KeyboardKey[] = "kivotos-vnc-keyboard";

const VncKeyboard& KeyboardOf(GtkWidget* widget) {
    static const VncKeyboard defaults;
    auto* keyboard = static_cast<VncKeyboard*>(g_object_get_data(G_OBJECT(widget), KeyboardKey));
    return keyboard ? *keyboard : defaults;
}

// The hotkeys, before the display hands the key to the guest.
gboolean HotkeyPressed(GtkWidget* widget, GdkEventKey* event, gpointer) {
    auto hotkey = HotkeyOf(KeyboardOf(widget), event->keyval, event->state);
    auto* display = VNC_DISPLAY(widget);
    if (hotkey.action == HotkeyOutcome::Action::SendCombination) {
        vnc_display_send_keys_ex(display, hotkey.lift.data(), static_cast<int>(hotkey.lift.size()),
                                 VNC_DISPLAY_KEY_EVENT_RELEASE);
        vnc_display_send_keys(display, hotkey.combination.data(), static_cast<int>(hotkey.combination.size()));
        return TRUE;
    }
    if (hotkey.action == HotkeyOutcome::Action::ReleaseKeyboard) {
        vnc_display_force_grab(display, FALSE);
        // The keyboard goes back to the window: its toolbar takes the focus.
        if (GtkWidget* top = gtk_widget_get_toplevel(widget); GTK_IS_WINDOW(top))
            gtk_window_set_focus(GTK_WINDOW(top), nullptr);
        return TRUE;
    }
    return FALSE;
}

// gtk-vnc begins a connection from an idle callback, which waits behind the window's first
// drawing (fonts, the toolbar's page): the handshake would start only after it. Brought to the
// priority of I/O, the handshake starts at once and the window draws while the guest answers.
// The callback is the idle source the display added after `before`; none found, nothing changes.
void HurryOpening(guint before) {
    GMainContext* context = g_main_context_default();
    for (guint id = before + 1; id <= before + 4; ++id) {
        GSource* source = g_main_context_find_source_by_id(context, id);
        if (source && g_source_get_priority(source) == G_PRIORITY_DEFAULT_IDLE) {
            g_source_set_priority(source, G_PRIORITY_DEFAULT);
            break;
        }
    }
}

}  // namespace

void SetVncKeyboard(GtkWidget* screen, const VncKeyboard& keyboard) {
    g_object_set_data_full(G_OBJECT(screen), KeyboardKey, new VncKeyboard(keyboard),
                           [](gpointer data) { delete static_cast<VncKeyboard*>(data); });
    auto* display = VNC_DISPLAY(screen);
    vnc_display_set_keyboard_grab(display, keyboard.grabCombinations);
    guint release[] = {GDK_KEY_Control_L, GDK_KEY_Alt_L, keyboard.releaseLeft};
    VncGrabSequence* sequence = vnc_grab_sequence_new(G_N_ELEMENTS(release), release);
    vnc_display_set_grab_keys(display, sequence);
    vnc_grab_sequence_free(sequence);
}

GtkWidget* NewVncScreen(const std::string& socket) {
    GtkWidget* widget = vnc_display_new();
    auto* display = VNC_DISPLAY(widget);
    // The window system sizes the area (1:1 at the window's scale, or what the person made of
    // it); the picture fits it at the guest's aspect ratio, with bars where the shapes differ.
    vnc_display_set_scaling(display, TRUE);
    vnc_display_set_force_size(display, FALSE);
    vnc_display_set_keep_aspect_ratio(display, TRUE);
    vnc_display_set_pointer_local(display, TRUE);
    vnc_display_set_shared_flag(display, TRUE);
    // The display owns the socket from here and closes it with the connection. A socket that
    // does not answer leaves the display empty: the session shows nothing, as a dead console does.
    g_signal_connect(widget, "key-press-event", G_CALLBACK(HotkeyPressed), nullptr);
    SetVncKeyboard(widget, {});
    int fd = ConnectLocal(socket);
    if (fd >= 0) {
        guint before = g_idle_add([](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
        if (vnc_display_open_fd(display, fd))
            HurryOpening(before);
        else
            ::close(fd);
    }
    return widget;
}

}  // namespace platform::presenters::gtk
