// Waiting for the window manager of a test's X server (Xlib's names stay in this file).
#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

namespace gtk_test {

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

}  // namespace gtk_test
