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
    void SetStatus(const std::string& text) override { SetScreenStatus(widget_, text); }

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
class SpiceGuestScreen final : public ScreenWidget {
public:
    explicit SpiceGuestScreen(GtkWidget* widget) : ScreenWidget(widget) {}
    void SetKeyboard(const VncKeyboard& keyboard) override { SetSpiceKeyboard(widget_, keyboard); }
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
