#pragma once
// Fontconfig's set-up (its configuration files and the font list, some 6 ms), made on a thread
// of its own while GTK starts: the first window that measures a text finds it done instead of
// waiting for it on the GTK thread.
#include <thread>

namespace platform::presenters::gtk {

class FontConfigLoad {
public:
    FontConfigLoad();
    // Waits for the load, which nothing can interrupt.
    ~FontConfigLoad();
    FontConfigLoad(const FontConfigLoad&) = delete;
    FontConfigLoad& operator=(const FontConfigLoad&) = delete;

private:
    std::thread thread_;
};

}  // namespace platform::presenters::gtk
