// The two kinds of guest screen behind one interface.
#include "presenters/gtk/GuestScreen.h"

#include "presenters/gtk/ScreenStatus.h"
#include "presenters/gtk/SpiceScreen.h"

namespace platform::presenters::gtk {

namespace {

// The screen's widget under a layer that shows the status. gtk-vnc and spice-gtk draw in
// windows of their own, above anything their parent draws: the status goes on a layer above
// them, shown only while there is a status, and never takes input.
class ScreenWithStatus : public GuestScreen {
public:
    explicit ScreenWithStatus(GtkWidget* screen)
        : screen_(screen), overlay_(gtk_overlay_new()), layer_(gtk_drawing_area_new()) {
        gtk_container_add(GTK_CONTAINER(overlay_), screen_);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), layer_);
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), layer_, TRUE);
        gtk_widget_set_no_show_all(layer_, TRUE);
    }
    GtkWidget* Widget() const noexcept override { return overlay_; }
    GtkWidget* FocusWidget() const noexcept override { return screen_; }
    void SetStatus(const ScreenStatusText& status) override {
        SetScreenStatus(layer_, status);
        ShareScreenStatus(overlay_, layer_);
        gtk_widget_set_visible(layer_, !status.Title.empty());
    }

protected:
    GtkWidget* screen_;

private:
    GtkWidget* overlay_;
    GtkWidget* layer_;
};

// Basic sessions: gtk-vnc, scaled at the guest's aspect ratio.
class VncGuestScreen final : public ScreenWithStatus {
public:
    explicit VncGuestScreen(const std::string& socket) : ScreenWithStatus(NewVncScreen(socket)) {}
    void SetKeyboard(const VncKeyboard& keyboard) override { SetVncKeyboard(screen_, keyboard); }
};

std::vector<SpiceSharedDrive> SpiceSharedDrivesOf(const std::vector<rdp::SharedDrive>& drives) {
    std::vector<SpiceSharedDrive> shared;
    for (const auto& drive : drives) shared.push_back({drive.Name, drive.Path});
    return shared;
}

// Enhanced sessions: spice-gtk through the display module, with the session's redirection.
class SpiceGuestScreen final : public ScreenWithStatus {
public:
    SpiceGuestScreen(GtkWidget* widget, std::vector<rdp::SharedDrive> shared)
        : ScreenWithStatus(widget), shared_(std::move(shared)) {}
    void SetKeyboard(const VncKeyboard& keyboard) override { SetSpiceKeyboard(screen_, keyboard); }
    void ShareDrives(const std::vector<rdp::SharedDrive>& drives) override {
        // Every change of the source comes here; the drives change far less often.
        if (drives == shared_) return;
        shared_ = drives;
        SetSpiceSharedDrives(screen_, SpiceSharedDrivesOf(drives));
    }

private:
    std::vector<rdp::SharedDrive> shared_;
};

}  // namespace

std::unique_ptr<GuestScreen> NewGuestScreen(const rdp::ScreenSource& source) {
    if (source.Socket.empty()) return nullptr;
    if (!source.Enhanced) return std::make_unique<VncGuestScreen>(source.Socket);
    SpiceRedirection redirection;
    redirection.clipboard = source.Clipboard;
    redirection.audioPlayback = source.PlayAudio;
    redirection.audioCapture = source.CaptureAudio;
    redirection.drives = SpiceSharedDrivesOf(source.SharedDrives);
    redirection.dynamicDrives = source.DynamicDrives;
    redirection.usbDevices = source.Devices;
    GtkWidget* widget = NewSpiceScreen(source.Socket, redirection);
    if (!widget) return nullptr;
    return std::make_unique<SpiceGuestScreen>(widget, source.SharedDrives);
}

}  // namespace platform::presenters::gtk
