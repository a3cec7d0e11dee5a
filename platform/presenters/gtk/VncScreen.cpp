// A gtk-vnc display on a local socket.
#include "presenters/gtk/VncScreen.h"

#include <gio/gunixsocketaddress.h>
#include <vncdisplay.h>

#include "presenters/gtk/GtkHandles.h"

namespace platform::presenters::gtk {

GtkWidget* NewVncScreen(const std::string& socket) {
    GtkWidget* widget = vnc_display_new();
    auto* display = VNC_DISPLAY(widget);
    // The window system sizes the area (1:1 at the window's scale, or what the person made of
    // it); the picture fits it.
    vnc_display_set_scaling(display, TRUE);
    vnc_display_set_force_size(display, FALSE);
    vnc_display_set_keep_aspect_ratio(display, FALSE);
    vnc_display_set_pointer_local(display, TRUE);
    vnc_display_set_shared_flag(display, TRUE);
    GObjectRef<GSocketAddress> address(g_unix_socket_address_new(socket.c_str()));
    vnc_display_open_addr(display, address.get(), "localhost");
    return widget;
}

}  // namespace platform::presenters::gtk
