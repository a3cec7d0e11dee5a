// A gtk-vnc display on a local socket.
#include "presenters/gtk/VncScreen.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <vncdisplay.h>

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

}  // namespace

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
    // The display owns the socket from here and closes it with the connection. A socket that
    // does not answer leaves the display empty: the session shows nothing, as a dead console does.
    int fd = ConnectLocal(socket);
    if (fd >= 0 && !vnc_display_open_fd(display, fd)) ::close(fd);
    return widget;
}

}  // namespace platform::presenters::gtk
