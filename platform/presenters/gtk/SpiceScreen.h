#pragma once
// The guest's screen of an enhanced session: a spice-gtk display on the machine's enhanced
// socket. The guest follows the area's size; clipboard, audio, shared folders and USB devices go
// across as the redirection settings say, each where the guest runs the SPICE agent.
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "presenters/gtk/VncScreen.h"
#include "rdp/HostUsbDevices.h"

namespace platform::presenters::gtk {

// A folder the guest sees, under its name.
struct SpiceSharedDrive {
    std::string name;
    std::string path;
};

struct SpiceRedirection {
    bool clipboard = false;
    bool audioPlayback = false;  // the guest's sound plays here
    bool audioCapture = false;   // this computer's microphone reaches the guest
    // The drives shared, one entry each in the guest's shared folder, and nothing else; with
    // dynamicDrives the folder is offered while it is empty, as drives may join it.
    std::vector<SpiceSharedDrive> drives;
    bool dynamicDrives = false;
    // USB devices, each handed to the guest on its own (SpiceUsbRedirection.cpp); with
    // `dynamicUsbDevices`, one of them plugged in again during the session goes back.
    std::vector<rdp::RedirectedUsbDevice> usbDevices;
    bool dynamicUsbDevices = false;
    // Smart cards: this computer's readers (or a software card) feed the guest's reader.
    bool smartCards = false;
};

// A new screen (a container that takes the guest's display once the session offers it),
// already connecting to `socket`; the session ends with the widget. Null when the display
// module (presenters/spice) cannot be loaded; that is said once on stderr.
GtkWidget* NewSpiceScreen(const std::string& socket, const SpiceRedirection& redirection);
void SetSpiceKeyboard(GtkWidget* screen, const VncKeyboard& keyboard);
// The shared drives from now on (a volume mounted or gone while the session lasts).
void SetSpiceSharedDrives(GtkWidget* screen, const std::vector<SpiceSharedDrive>& drives);

// Keys for the guest, pressed in order and released in reverse.
void SendSpiceKeys(GtkWidget* screen, const std::vector<guint>& keys);
// The guest's screen at its own size (a new reference), or null before it has shown one.
GdkPixbuf* SpiceScreenPicture(GtkWidget* screen);

// Whether the screen may hold the keyboard and pointer, and who hears when it takes or gives
// them back (`held` with whether it holds them now, and `data`).
struct SpiceInput {
    bool allowed = true;  // false: both are let go at once, and not taken again until allowed
    void (*held)(bool holds, void* data) = nullptr;
    void* data = nullptr;
};
void SetSpiceInput(GtkWidget* screen, const SpiceInput& input);

}  // namespace platform::presenters::gtk
