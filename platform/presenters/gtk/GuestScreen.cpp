// The two kinds of guest screen behind one interface.
#include "presenters/gtk/GuestScreen.h"

#include <string_view>
#include <utility>
#include <vector>

#include <vncdisplay.h>

#include "presenters/gtk/GtkHandles.h"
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
        // Kept until the screen has let go of it (which may come after its window is destroyed).
        g_object_ref(screen_);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), layer_);
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), layer_, TRUE);
        gtk_widget_set_no_show_all(layer_, TRUE);
    }
    ~ScreenWithStatus() override { g_object_unref(screen_); }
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
    explicit VncGuestScreen(const std::string& socket) : ScreenWithStatus(NewVncScreen(socket)) {
        // gtk-vnc tells each grab and its end apart, for the keyboard and for the pointer.
        const std::pair<const char*, bool Held::*> signals[] = {{"vnc-keyboard-grab", &Held::keyboard},
                                                                {"vnc-keyboard-ungrab", &Held::keyboard},
                                                                {"vnc-pointer-grab", &Held::pointer},
                                                                {"vnc-pointer-ungrab", &Held::pointer}};
        for (auto [signal, which] : signals) {
            bool grab = std::string_view(signal).find("ungrab") == std::string_view::npos;
            handlers_.push_back(ConnectSignal<void()>(screen_, signal, [this, which, grab] {
                held_.*which = grab;
                if (watch_) watch_(held_.keyboard || held_.pointer);
            }));
        }
    }
    ~VncGuestScreen() override {
        for (gulong handler : handlers_) g_signal_handler_disconnect(screen_, handler);
    }
    void SetKeyboard(const VncKeyboard& keyboard) override {
        keyboard_ = keyboard;
        Apply();
    }
    void AllowInput(bool allowed) override {
        allowed_ = allowed;
        Apply();
        if (!allowed) vnc_display_force_grab(VNC_DISPLAY(screen_), FALSE);
    }
    void WatchInput(std::function<void(bool)> held) override { watch_ = std::move(held); }
    void SendKeys(const std::vector<guint>& keys) override {
        vnc_display_send_keys(VNC_DISPLAY(screen_), keys.data(), static_cast<int>(keys.size()));
    }
    GdkPixbuf* Picture() const override {
        auto* display = VNC_DISPLAY(screen_);
        return vnc_display_is_open(display) ? vnc_display_get_pixbuf(display) : nullptr;
    }

private:
    struct Held {
        bool keyboard = false, pointer = false;
    };
    void Apply() {
        VncKeyboard keyboard = keyboard_;
        // Not allowed, the display takes the keyboard on no focus or pointer crossing either.
        keyboard.grabCombinations = keyboard.grabCombinations && allowed_;
        SetVncKeyboard(screen_, keyboard);
    }

    VncKeyboard keyboard_;
    bool allowed_ = true;
    Held held_;
    std::function<void(bool)> watch_;
    std::vector<gulong> handlers_;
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
    ~SpiceGuestScreen() override {
        // The display lets its grabs go as it goes, after this screen: nobody hears of it.
        input_.held = nullptr;
        SetSpiceInput(screen_, input_);
    }
    void SetKeyboard(const VncKeyboard& keyboard) override { SetSpiceKeyboard(screen_, keyboard); }
    void ShareDrives(const std::vector<rdp::SharedDrive>& drives) override {
        // Every change of the source comes here; the drives change far less often.
        if (drives == shared_) return;
        shared_ = drives;
        SetSpiceSharedDrives(screen_, SpiceSharedDrivesOf(drives));
    }
    void AllowInput(bool allowed) override {
        input_.allowed = allowed;
        SetSpiceInput(screen_, input_);
    }
    void WatchInput(std::function<void(bool)> held) override {
        watch_ = std::move(held);
        input_.held = [](bool holds, void* data) {
            auto& screen = *static_cast<SpiceGuestScreen*>(data);
            if (screen.watch_) screen.watch_(holds);
        };
        input_.data = this;
        SetSpiceInput(screen_, input_);
    }
    void SendKeys(const std::vector<guint>& keys) override { SendSpiceKeys(screen_, keys); }
    GdkPixbuf* Picture() const override { return SpiceScreenPicture(screen_); }

private:
    SpiceInput input_;
    std::function<void(bool)> watch_;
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
    redirection.usbDevices = source.UsbDevices;
    redirection.dynamicUsbDevices = source.DynamicUsbDevices;
    redirection.smartCards = source.SmartCards;
    GtkWidget* widget = NewSpiceScreen(source.Socket, redirection);
    if (!widget) return nullptr;
    return std::make_unique<SpiceGuestScreen>(widget, source.SharedDrives);
}

}  // namespace platform::presenters::gtk
