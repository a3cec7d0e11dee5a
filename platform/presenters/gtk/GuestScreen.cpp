// The two kinds of guest screen behind one interface.
#include "presenters/gtk/GuestScreen.h"

#include "presenters/gtk/ScreenStatus.h"
#include "presenters/gtk/SpiceScreen.h"

namespace platform::presenters::gtk {

namespace {

class ScreenWidget : public GuestScreen {
public:
    explicit ScreenWidget(GtkWidget* widget) : widget_(widget) {}
    GtkWidget* Widget() const noexcept override { return widget_; }
    void SetStatus(const ScreenStatusText& status) override { SetScreenStatus(widget_, status); }

protected:
    GtkWidget* widget_;
};

// Basic sessions: gtk-vnc, scaled at the guest's aspect ratio.
class VncGuestScreen final : public ScreenWidget {
public:
    explicit VncGuestScreen(const std::string& socket) : ScreenWidget(NewVncScreen(socket)) {}
    void SetKeyboard(const VncKeyboard& keyboard) override { SetVncKeyboard(widget_, keyboard); }
};

// Enhanced sessions: spice-gtk through the display module, with the session's redirection.
// spice-gtk's display draws in a window of its own, above anything its container draws: the
// status goes on a layer above it, shown only while there is a status, and never takes input.
class SpiceGuestScreen final : public GuestScreen {
public:
    explicit SpiceGuestScreen(GtkWidget* spice) : spice_(spice), overlay_(gtk_overlay_new()), layer_(gtk_drawing_area_new()) {
        gtk_container_add(GTK_CONTAINER(overlay_), spice_);
        gtk_widget_show(spice_);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), layer_);
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), layer_, TRUE);
        gtk_widget_set_no_show_all(layer_, TRUE);
    }
    GtkWidget* Widget() const noexcept override { return overlay_; }
    void SetKeyboard(const VncKeyboard& keyboard) override { SetSpiceKeyboard(spice_, keyboard); }
    void SetStatus(const ScreenStatusText& status) override {
        SetScreenStatus(layer_, status);
        // What the overlay says is what its layer shows.
        g_object_set_data_full(G_OBJECT(overlay_), "kivotos-screen-status", new ScreenStatusText(status),
                               [](gpointer data) { delete static_cast<ScreenStatusText*>(data); });
        gtk_widget_set_visible(layer_, !status.Title.empty());
    }

private:
    GtkWidget* spice_;
    GtkWidget* overlay_;
    GtkWidget* layer_;
};

}  // namespace

std::unique_ptr<GuestScreen> NewGuestScreen(const rdp::ScreenSource& source) {
    if (source.Socket.empty()) return nullptr;
    if (!source.Enhanced) return std::make_unique<VncGuestScreen>(source.Socket);
    SpiceRedirection redirection;
    redirection.clipboard = source.Clipboard;
    redirection.audioPlayback = source.PlayAudio;
    redirection.audioCapture = source.CaptureAudio;
    redirection.sharedFolder = source.Drives;
    redirection.usbDevices = source.Devices;
    GtkWidget* widget = NewSpiceScreen(source.Socket, redirection);
    if (!widget) return nullptr;
    return std::make_unique<SpiceGuestScreen>(widget);
}

}  // namespace platform::presenters::gtk
