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

// A widget we created and answer for: destroyed (which takes it out of its container, and a
// top-level window off the screen) and released when its owner goes. GTK keeps references of
// its own to top-level windows and to the children of containers; destroying is what ends them.
class OwnedWidget {
public:
    OwnedWidget() noexcept = default;
    explicit OwnedWidget(GtkWidget* widget) noexcept : widget_(widget) {
        if (widget_) g_object_ref_sink(widget_);
    }
    OwnedWidget(OwnedWidget&& other) noexcept : widget_(std::exchange(other.widget_, nullptr)) {}
    OwnedWidget& operator=(OwnedWidget&& other) noexcept {
        if (this != &other) {
            reset();
            widget_ = std::exchange(other.widget_, nullptr);
        }
        return *this;
    }
    OwnedWidget(const OwnedWidget&) = delete;
    OwnedWidget& operator=(const OwnedWidget&) = delete;
    ~OwnedWidget() { reset(); }

    void reset() noexcept {
        if (GtkWidget* widget = std::exchange(widget_, nullptr)) {
            gtk_widget_destroy(widget);
            g_object_unref(widget);
        }
    }
    GtkWidget* get() const noexcept { return widget_; }
    GtkWindow* window() const noexcept { return GTK_WINDOW(widget_); }

private:
    GtkWidget* widget_ = nullptr;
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
