// The GTK thread and the queue of work it runs.
#include "presenters/gtk/GtkMainThread.h"
#include "kernel/ThreadStart.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <stdexcept>

#include <gtk/gtk.h>

namespace platform::presenters::gtk {

struct GtkMainThread::Loop {
    GMainLoop* loop = nullptr;
};

namespace {

gboolean RunQueued(gpointer data) {
    auto& work = *static_cast<std::function<void()>*>(data);
    try {
        work();
    } catch (const std::exception& error) {
        // Work posted without a waiter has nobody to hand its failure to: a presenter fault.
        std::fprintf(stderr, "kivotos: the screen presenter failed: %s\n", error.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "kivotos: the screen presenter failed\n");
        std::abort();
    }
    return G_SOURCE_REMOVE;
}

void DeleteQueued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

namespace {

// The windows draw with cairo only. Unless the person asks otherwise, GDK is kept from probing
// GL, which loads the system's GL driver (tens of MiB, and time) at start for nothing. The
// setting is put back once GDK has read it, so that programs we start get the person's own.
class GlProbeOff {
public:
    GlProbeOff() : set_(g_getenv("GDK_GL") == nullptr) {
        if (set_) g_setenv("GDK_GL", "disable", FALSE);
    }
    ~GlProbeOff() {
        if (set_) g_unsetenv("GDK_GL");
    }
    GlProbeOff(const GlProbeOff&) = delete;
    GlProbeOff& operator=(const GlProbeOff&) = delete;

private:
    bool set_;
};

}  // namespace

GtkMainThread::GtkMainThread() : loop_(std::make_shared<Loop>()) {
    GlProbeOff glProbeOff;
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = StartThread("gtk-main", [loop = loop_, &started] {
        // The desktop ties the windows to the program's menu entry by this name.
        if (!g_get_prgname()) g_set_prgname(ProgramIconName);
        if (!gtk_init_check(nullptr, nullptr)) {
            started.set_exception(std::make_exception_ptr(std::runtime_error("GTK cannot open the display")));
            return;
        }
        loop->loop = g_main_loop_new(nullptr, FALSE);
        started.set_value();
        g_main_loop_run(loop->loop);
        g_main_loop_unref(loop->loop);
    });
    try {
        ready.get();
    } catch (...) {
        thread_.join();
        throw;
    }
}

GtkMainThread::~GtkMainThread() {
    if (loop_->loop) Post([loop = loop_->loop] { g_main_loop_quit(loop); });
    if (thread_.joinable()) thread_.join();
}

void GtkMainThread::Post(std::function<void()> work) const {
    g_idle_add_full(G_PRIORITY_DEFAULT, RunQueued, new std::function<void()>(std::move(work)), DeleteQueued);
}

void GtkMainThread::PostWhenIdle(std::function<void()> work) const {
    g_idle_add_full(G_PRIORITY_LOW, RunQueued, new std::function<void()>(std::move(work)), DeleteQueued);
}

void GtkMainThread::Run(const std::function<void()>& work) const {
    if (OnThread()) {
        work();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    Post([done, &work] {
        try {
            work();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    finished.get();
}

}  // namespace platform::presenters::gtk
