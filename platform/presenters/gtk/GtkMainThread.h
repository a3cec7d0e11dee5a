#pragma once
// The one thread that runs GTK: started once, it owns the display connection and the main
// loop; every other thread hands it work and never calls GTK itself.
#include <functional>
#include <memory>
#include <thread>

#include "FontConfigLoad.h"

namespace platform::presenters::gtk {

// The program's id on the desktop: the name of its desktop entry and of its icon in the theme,
// and the name its windows carry, so that the desktop shows them under the menu entry.
inline constexpr const char* ProgramIconName = "org.orrerylab.Kivotos";

class GtkMainThread {
public:
    // Connects to the display on a new thread; throws std::runtime_error when GTK cannot start
    // (no display reachable).
    GtkMainThread();
    // Quits the loop and joins the thread; work still queued is dropped.
    ~GtkMainThread();
    GtkMainThread(const GtkMainThread&) = delete;
    GtkMainThread& operator=(const GtkMainThread&) = delete;

    // Queues `work` for the GTK thread; it runs in the order queued. Safe from any thread.
    void Post(std::function<void()> work) const;
    // Queues `work` to run once the GTK thread has nothing else waiting (no queued work, no
    // input, no drawing): for what the first pictures do not need. Safe from any thread.
    void PostWhenIdle(std::function<void()> work) const;
    // Runs `work` on the GTK thread and waits for it (at once on that thread). An exception
    // it raises comes back to the caller. Never call from a thread the GTK thread may wait for.
    void Run(const std::function<void()>& work) const;
    bool OnThread() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

private:
    struct Loop;
    // Started first, so that the fonts load while GTK connects.
    FontConfigLoad fonts_;
    std::shared_ptr<Loop> loop_;
    std::thread thread_;
};

}  // namespace platform::presenters::gtk
