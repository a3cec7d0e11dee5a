#pragma once
// The guest's screen of a session, whatever carries it: shows the session's socket, takes the
// control's keyboard settings, keeps the guest's shape, and shows a status over the picture.
// The kind (VNC for a basic session, SPICE for an enhanced one) is chosen once, when the
// session's screen is first shown.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "presenters/gtk/ScreenStatus.h"
#include "presenters/gtk/VncScreen.h"
#include "rdp/ScreenSource.h"

namespace platform::presenters::gtk {

class GuestScreen {
public:
    virtual ~GuestScreen() = default;
    // The widget to place where the control's window is; the surface it is put in owns it.
    virtual GtkWidget* Widget() const noexcept = 0;
    // The widget inside it that takes the keyboard.
    virtual GtkWidget* FocusWidget() const noexcept = 0;
    virtual void SetKeyboard(const VncKeyboard& keyboard) = 0;
    // An empty title: no status.
    virtual void SetStatus(const ScreenStatusText& status) = 0;
    // Not allowed (a page is up over the window), the screen lets the keyboard and the pointer
    // go at once and takes them again only once allowed.
    virtual void AllowInput(bool allowed) = 0;
    // `held` hears whether the screen holds the keyboard (or the pointer) now, each time that
    // changes; it is not called once the screen is gone.
    virtual void WatchInput(std::function<void(bool held)> held) = 0;
    // The drives the session shares now; a screen that shares none ignores them.
    virtual void ShareDrives(const std::vector<rdp::SharedDrive>&) {}
    // Keys for the guest as if typed together: pressed in order, released in reverse.
    virtual void SendKeys(const std::vector<guint>& keys) = 0;
    // The guest's screen as it is now, at the guest's own size (a new reference); null before
    // the guest has shown anything.
    virtual GdkPixbuf* Picture() const = 0;
};

// The screen for the source's session, already connecting; null when it has no socket or its
// kind cannot be shown here.
std::unique_ptr<GuestScreen> NewGuestScreen(const rdp::ScreenSource& source);

}  // namespace platform::presenters::gtk
