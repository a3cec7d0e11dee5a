#pragma once
// The USB devices an enhanced session hands to the guest, one by one, through spice-gtk's device
// manager: exactly the ones the control's collection switched on, never every device plugged in.
#include <memory>

#include <spice-client-gtk.h>

#include "presenters/gtk/SpiceScreen.h"

namespace platform::presenters::gtk {

class SpiceUsbRedirection;

// Starts with the session (before it connects): turns spice-gtk's automatic redirection off and
// offers the named devices as the guest's USB redirection ports open. Null when nothing is named.
std::shared_ptr<SpiceUsbRedirection> StartSpiceUsbRedirection(SpiceSession* session,
                                                              const SpiceRedirection& redirection);
// Each USB redirection channel the guest offers, before it connects.
void WatchUsbRedirectionChannel(const std::shared_ptr<SpiceUsbRedirection>& redirection, SpiceChannel* channel);

}  // namespace platform::presenters::gtk
