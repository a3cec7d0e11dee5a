#pragma once
// An enhanced session whose settings keep the clipboard to each side: nothing of either side's
// clipboard crosses, whatever the guest's agent asks.
#include <spice-client-gtk.h>

namespace platform::presenters::gtk {

// spice-gtk's session without its automatic clipboard still takes the guest's copies (for an
// explicit paste) and answers the guest's requests for the desktop's clipboard. Connected before
// that session sees the main channel, these handlers end each of those exchanges first.
void KeepClipboardsApart(SpiceMainChannel* main);

}  // namespace platform::presenters::gtk
