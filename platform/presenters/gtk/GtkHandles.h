#pragma once
// Owners of GTK things: a counted GObject reference, and signal handlers whose C++ state the
// instance frees when it goes (or the handler is disconnected).
#include <functional>
#include <utility>

#include <gtk/gtk.h>

namespace platform::presenters::gtk {

// Holds one reference, taken over from whoever made the object; a floating reference is sunk,
// so the holder owns the widgets it creates as well.
template <class T>
class GObjectRef {
public:
    GObjectRef() noexcept = default;
    explicit GObjectRef(T* object) noexcept : object_(object) {
        if (object_ && g_object_is_floating(object_)) g_object_ref_sink(object_);
    }
    GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectRef& operator=(GObjectRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() { reset(); }

    T* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    void reset() noexcept {
        if (object_) g_object_unref(std::exchange(object_, nullptr));
    }

private:
    T* object_ = nullptr;
};

// A top-level window we created: destroyed (not only released) when its owner goes, since
// GTK keeps a reference of its own to every top-level window.
class OwnedWindow {
public:
    OwnedWindow() noexcept = default;
    explicit OwnedWindow(GtkWidget* window) noexcept : window_(window) {}
    OwnedWindow(OwnedWindow&& other) noexcept : window_(std::exchange(other.window_, nullptr)) {}
    OwnedWindow& operator=(OwnedWindow&& other) noexcept {
        if (this != &other) {
            reset();
            window_ = std::exchange(other.window_, nullptr);
        }
        return *this;
    }
    ~OwnedWindow() { reset(); }
    void reset() noexcept {
        if (window_) gtk_widget_destroy(std::exchange(window_, nullptr));
    }
    GtkWidget* get() const noexcept { return window_; }
    GtkWindow* window() const noexcept { return GTK_WINDOW(window_); }

private:
    GtkWidget* window_ = nullptr;
};

// Connects `handler` to the signal; the instance owns it and frees it with the connection.
// Returns the handler id.
template <class Signature, class Handler>
gulong ConnectSignal(gpointer instance, const char* signal, Handler handler, bool after = false);

namespace detail {

template <class Signature>
struct SignalThunk;

template <class Result, class... Args>
struct SignalThunk<Result(Args...)> {
    using Function = std::function<Result(Args...)>;
    static Result Call(gpointer, Args... args, gpointer data) { return (*static_cast<Function*>(data))(args...); }
    static void Free(gpointer data, GClosure*) { delete static_cast<Function*>(data); }
};

}  // namespace detail

template <class Signature, class Handler>
gulong ConnectSignal(gpointer instance, const char* signal, Handler handler, bool after) {
    using Thunk = detail::SignalThunk<Signature>;
    auto* state = new typename Thunk::Function(std::move(handler));
    return g_signal_connect_data(instance, signal, G_CALLBACK(&Thunk::Call), state, &Thunk::Free,
                                 after ? G_CONNECT_AFTER : GConnectFlags(0));
}

}  // namespace platform::presenters::gtk
