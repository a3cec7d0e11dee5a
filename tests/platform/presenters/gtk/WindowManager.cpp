// Waiting for the window manager of a test's X server, and a person's keyboard and pointer
// on it as a second X client (Xlib's names stay in this file).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <vector>

#include <chrono>
#include <string>
#include <thread>

namespace gtk_test {

// Each function opens a connection of its own to the named display, does one thing there and
// closes it again, so to the program under test it is a separate X client. All of them return
// false when the display cannot be opened. The input functions end with XSync, so the server has
// processed their requests before they return; true from them says that the input was sent, not
// that a window reacted.
bool WaitForWindowManager(const std::string& display) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    // An EWMH window manager names its check window on the root once it manages the screen.
    Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    bool ready = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        Atom type;
        int format;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        // One 32-bit unit is enough, as only the property's presence matters. Data that comes back
        // must be freed even when it holds no items, so ready follows the item count and not the
        // pointer.
        if (XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, AnyPropertyType, &type, &format, &items,
                               &left, &data) == Success &&
            data) {
            ready = items > 0;
            XFree(data);
        }
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(x);
    return ready;
}

namespace {

struct DisplayClose {
    void operator()(::Display* x) const noexcept { XCloseDisplay(x); }
};
using Connection = std::unique_ptr<::Display, DisplayClose>;

Connection Open(const std::string& display) { return Connection(XOpenDisplay(display.c_str())); }

}  // namespace

// The only way to ask is to try: a grab that succeeds shows the device was free and is given back
// at once, while AlreadyGrabbed means another client has it. Other refusals do not count as held.
bool InputHeldByAnother(const std::string& display) {
    auto x = Open(display);
    if (!x) return false;
    ::Window root = DefaultRootWindow(x.get());
    int keyboard = XGrabKeyboard(x.get(), root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboard == GrabSuccess) XUngrabKeyboard(x.get(), CurrentTime);
    int pointer = XGrabPointer(x.get(), root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                               CurrentTime);
    if (pointer == GrabSuccess) XUngrabPointer(x.get(), CurrentTime);
    XSync(x.get(), False);
    return keyboard == AlreadyGrabbed || pointer == AlreadyGrabbed;
}

bool ClickThroughServer(const std::string& display, int x, int y) {
    auto connection = Open(display);
    if (!connection) return false;
    ::Display* server = connection.get();
    // Screen -1 means the one the pointer is on. The button events follow the motion, each with a
    // delay of 20 ms, so the click lands at x, y.
    XTestFakeMotionEvent(server, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(server, 1, True, 20);
    XTestFakeButtonEvent(server, 1, False, 20);
    XSync(server, False);
    return true;
}

bool PressThroughServer(const std::string& display, const std::vector<unsigned long>& keysyms) {
    auto connection = Open(display);
    if (!connection) return false;
    ::Display* server = connection.get();
    // Keys go down in the given order and come up in reverse, as a hand does it: Ctrl, Alt, Q
    // down, then Q, Alt, Ctrl up.
    for (unsigned long keysym : keysyms) XTestFakeKeyEvent(server, XKeysymToKeycode(server, keysym), True, 20);
    for (auto keysym = keysyms.rbegin(); keysym != keysyms.rend(); ++keysym)
        XTestFakeKeyEvent(server, XKeysymToKeycode(server, *keysym), False, 20);
    XSync(server, False);
    return true;
}

}  // namespace gtk_test
