#pragma once
// What the screen tests share: a private X server with the GTK presenter installed for the
// whole test process, and looking at, clicking and capturing GTK widgets from the test thread
// (every GTK call runs on the presenter's thread, which never waits for the test's threads).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include <gtk/gtk.h>

#include "platform/presenters/gtk/ScreenSession.h"
#include "presenters/gtk/GtkPresenter.h"

namespace gtk_test {

using platform::presenters::gtk::GtkPresenter;

// Waits (10 s at most) until a window manager manages the X server's screen.
bool WaitForWindowManager(const std::string& display);
// Whether some client holds the keyboard or the pointer of the X server: another client's grab
// of either fails as already grabbed.
bool InputHeldByAnother(const std::string& display);
// A person's click at a point of the screen, and keys pressed together (X keysyms, released in
// the reverse order), through the X server's test extension.
bool ClickThroughServer(const std::string& display, int x, int y);
bool PressThroughServer(const std::string& display, const std::vector<unsigned long>& keysyms);

// Xvfb on a display number of its own (tests run in parallel, each with its server), reachable
// only through its local socket, with a screen of KIVOTOS_TEST_SCREEN (WIDTHxHEIGHT, and @SCALE
// for GDK_SCALE; 2560x1600 unless it says otherwise). The screen's text scale and theme come from KIVOTOS_TEST_DPI
// (e.g. 144) and KIVOTOS_TEST_THEME (dark); KIVOTOS_TEST_WM=openbox runs a window manager on it.
inline std::string ScreenSize() {
    const char* screen = std::getenv("KIVOTOS_TEST_SCREEN");
    std::string size = screen && *screen ? screen : "2560x1600";
    return size.substr(0, size.find('@'));
}

class PrivateXServer {
public:
    PrivateXServer() {
        for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
            int number = 100 + static_cast<int>((::getpid() * 7 + attempt * 131) % 4000);
            if (Start(number)) display_ = ":" + std::to_string(number);
        }
    }
    ~PrivateXServer() {
        StopManager();
        Stop();
    }
    const std::string& Display() const { return display_; }
    bool Managed() const { return manager_ > 0; }

    // Starts openbox on the server and waits until it manages the screen.
    bool StartManager() {
        manager_ = ::fork();
        if (manager_ == 0) {
            setenv("DISPLAY", display_.c_str(), 1);
            std::freopen("/dev/null", "w", stderr);
            std::freopen("/dev/null", "w", stdout);
            ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return WaitForWindowManager(display_);
    }

private:
    // True once the server listens on the number; false when it is taken.
    bool Start(int number) {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (::access(socket.c_str(), F_OK) == 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            std::string display = ":" + std::to_string(number);
            std::freopen("/dev/null", "w", stderr);
            std::string screen = ScreenSize() + "x24";
            ::execlp("Xvfb", "Xvfb", display.c_str(), "-nolisten", "tcp", "-screen", "0", screen.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (::access(socket.c_str(), F_OK) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Stop();
        return false;
    }
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    void StopManager() {
        if (manager_ > 0) {
            ::kill(manager_, SIGTERM);
            ::waitpid(manager_, nullptr, 0);
        }
        manager_ = -1;
    }

    pid_t pid_ = -1, manager_ = -1;
    std::string display_;
};

class ScreenEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        server_ = std::make_unique<PrivateXServer>();
        // A failed set-up would only skip the tests, which counts as passing: it ends the run.
        if (server_->Display().empty()) Fail("Xvfb did not start");
        if (const char* manager = std::getenv("KIVOTOS_TEST_WM"); manager && std::string(manager) == "openbox")
            if (!server_->StartManager()) Fail("openbox did not start");
        setenv("DISPLAY", server_->Display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        if (const char* screen = std::getenv("KIVOTOS_TEST_SCREEN"); screen && std::strchr(screen, '@'))
            setenv("GDK_SCALE", std::strchr(screen, '@') + 1, 1);
        if (const char* dpi = std::getenv("KIVOTOS_TEST_DPI"))
            setenv("GDK_DPI_SCALE", std::to_string(std::atof(dpi) / 96.0).c_str(), 1);
        if (const char* theme = std::getenv("KIVOTOS_TEST_THEME"); theme && std::string(theme) == "dark")
            setenv("GTK_THEME", "Adwaita:dark", 1);
        setenv("KIVOTOS_PRESENTER", "gtk", 1);
        // GTK's own settings (the file chooser's) stay in the test process.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // Keys the tests send as X events (gdk_test_simulate_key) come as core events, which
        // GDK reads only without the input extension.
        setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
        session_ = platform::presenters::gtk::StartScreenFromEnvironment();
        if (!session_) Fail("the GTK presenter did not start");
    }
    void TearDown() override {
        session_.reset();
        server_.reset();
    }
    static GtkPresenter& Presenter() { return session_->Presenter(); }
    // Whether a window manager places and decorates the windows.
    static bool Managed() {
        const char* manager = std::getenv("KIVOTOS_TEST_WM");
        return manager && *manager;
    }
    static platform::presenters::gtk::ScreenSession& Session() { return *session_; }

private:
    [[noreturn]] static void Fail(const char* why) {
        std::fprintf(stderr, "screen tests: %s\n", why);
        std::_Exit(1);
    }

    std::unique_ptr<PrivateXServer> server_;
    static inline std::unique_ptr<platform::presenters::gtk::ScreenSession> session_;
};

inline ::testing::Environment* const screenEnvironment = ::testing::AddGlobalTestEnvironment(new ScreenEnvironment);

// Runs `work` on the GTK thread and hands back what it returns.
template <class Work>
auto OnGtk(Work work) {
    using Result = decltype(work());
    if constexpr (std::is_void_v<Result>) {
        ScreenEnvironment::Presenter().Thread().Run(work);
    } else {
        Result result{};
        ScreenEnvironment::Presenter().Thread().Run([&] { result = work(); });
        return result;
    }
}

// Polls `ready` on the GTK thread, while `pump` (the caller's own messages) keeps running; false
// once `patience` is over.
inline bool WaitOnGtk(const std::function<bool()>& ready, const std::function<void()>& pump = {},
                      std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!OnGtk(ready)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// On the GTK thread: the widget named `name` (an element's x:Name) inside `root`.
inline GtkWidget* Named(GtkWidget* root, const std::string& name) {
    if (!root) return nullptr;
    if (name == gtk_widget_get_name(root)) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* item = children; item && !found; item = item->next) found = Named(GTK_WIDGET(item->data), name);
    g_list_free(children);
    return found;
}

// On the GTK thread: the first widget of GObject type `type` (its type's name) inside `root`.
inline GtkWidget* OfType(GtkWidget* root, const std::string& type) {
    if (!root) return nullptr;
    if (type == G_OBJECT_TYPE_NAME(root)) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* item = children; item && !found; item = item->next) found = OfType(GTK_WIDGET(item->data), type);
    g_list_free(children);
    return found;
}

// On the GTK thread: the first non-empty text a widget shows (a label, an entry, the label
// of a button).
inline std::string ShownText(GtkWidget* widget) {
    if (!widget) return {};
    if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
    if (GTK_IS_ENTRY(widget)) return gtk_entry_get_text(GTK_ENTRY(widget));
    if (!GTK_IS_CONTAINER(widget)) return {};
    std::string text;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item && text.empty(); item = item->next) text = ShownText(GTK_WIDGET(item->data));
    g_list_free(children);
    return text;
}

// On the GTK thread: the text box's entry inside the widget of a text box.
inline GtkEntry* EntryOf(GtkWidget* widget) {
    if (!widget) return nullptr;
    if (GTK_IS_ENTRY(widget)) return GTK_ENTRY(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkEntry* entry = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item && !entry; item = item->next) entry = EntryOf(GTK_WIDGET(item->data));
    g_list_free(children);
    return entry;
}

// On the GTK thread: the named element's widget in the GTK window of `window`.
inline GtkWidget* ElementWidget(HWND window, const std::string& name) {
    GtkWindow* shown = ScreenEnvironment::Presenter().WindowOf(window);
    return shown ? Named(GTK_WIDGET(shown), name) : nullptr;
}

// On the GTK thread: the GDK window that shows `window`.
inline GdkWindow* GdkOf(HWND window) {
    GtkWindow* shown = ScreenEnvironment::Presenter().WindowOf(window);
    return shown ? gtk_widget_get_window(GTK_WIDGET(shown)) : nullptr;
}

// Whether the window, with its frame, lies wholly inside its monitor's work area in GTK.
inline bool InsideWorkArea(HWND window, std::string* seen = nullptr) {
    GdkWindow* gdk = GdkOf(window);
    if (!gdk || !gdk_window_is_visible(gdk)) return false;
    GdkRectangle frame, work;
    gdk_window_get_frame_extents(gdk, &frame);
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk), &work);
    if (seen)
        *seen = std::to_string(frame.x) + "," + std::to_string(frame.y) + " " + std::to_string(frame.width) + "x" +
                std::to_string(frame.height) + " in " + std::to_string(work.width) + "x" + std::to_string(work.height);
    return frame.x >= work.x && frame.y >= work.y && frame.x + frame.width <= work.x + work.width &&
           frame.y + frame.height <= work.y + work.height;
}

// On the GTK thread: the display's menu (or another GtkMenu by name) while it is open, or null.
inline GtkWidget* ShownDisplayMenu(const char* name = "DisplayMenu") {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
        GtkWidget* menu = Named(GTK_WIDGET(item->data), name);
        if (menu && GTK_IS_MENU(menu) && gtk_widget_get_mapped(menu)) found = menu;
    }
    g_list_free(windows);
    return found;
}

// On the GTK thread: the file chooser shown now, or null.
inline GtkFileChooser* ShownFileChooserDialog() {
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_FILE_CHOOSER(item->data);
    g_list_free(windows);
    return found;
}

// On the GTK thread: the display's menu item `item` chosen as a click on it does (one of the
// Send keys submenu's too); false when it is not there or cannot be chosen.
inline bool ChooseInDisplayMenu(const char* item) {
    GtkWidget* menu = ShownDisplayMenu();
    GtkWidget* chosen = menu ? Named(menu, item) : nullptr;
    if (menu && !chosen) {
        GtkWidget* keys = gtk_menu_item_get_submenu(GTK_MENU_ITEM(Named(menu, "DisplayMenuSendKeys")));
        chosen = keys ? Named(keys, item) : nullptr;
        if (!chosen || !gtk_widget_is_sensitive(chosen)) return false;
        // A click there closes the whole menu.
        gtk_menu_shell_activate_item(GTK_MENU_SHELL(keys), chosen, TRUE);
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
        return true;
    }
    if (!chosen || !gtk_widget_is_sensitive(chosen)) return false;
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), chosen, TRUE);
    return true;
}

// On the GTK thread: the shown file chooser answered with `folder` and its offered name; gives
// back that name.
inline std::string AcceptFileChooserIn(const std::filesystem::path& folder) {
    GtkFileChooser* chooser = ShownFileChooserDialog();
    if (!chooser) return {};
    gchar* current = gtk_file_chooser_get_current_name(chooser);
    std::string name = current ? current : "";
    g_free(current);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    return name;
}

// What the screen shows around a window, with the menus open over it (the whole screen
// without a window), saved as NAME.png where KIVOTOS_SCREENSHOTS says.
inline void CaptureScreenAround(HWND window, const std::string& name) {
    // Menus open over the window a few frames after they are asked for; the picture waits for them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const char* folder = std::getenv("KIVOTOS_SCREENSHOTS");
    if (!folder || !*folder) return;
    OnGtk([&] {
        GdkWindow* root = gdk_get_default_root_window();
        GdkRectangle area{0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
        if (window) {
            GdkWindow* gdk = GdkOf(window);
            if (!gdk) return;
            gdk_window_get_frame_extents(gdk, &area);
        }
        GList* windows = window ? gtk_window_list_toplevels() : nullptr;
        for (GList* item = windows; item; item = item->next) {
            GdkWindow* popup = gtk_widget_get_window(GTK_WIDGET(item->data));
            if (!popup || !gtk_widget_get_mapped(GTK_WIDGET(item->data)) ||
                gtk_window_get_window_type(GTK_WINDOW(item->data)) != GTK_WINDOW_POPUP)
                continue;
            GdkRectangle extents;
            gdk_window_get_frame_extents(popup, &extents);
            gdk_rectangle_union(&area, &extents, &area);
        }
        g_list_free(windows);
        GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height);
        if (!pixels) return;
        std::string path = std::string(folder) + "/" + name + ".png";
        EXPECT_TRUE(gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr)) << path;
        g_object_unref(pixels);
    });
}

struct Rgb {
    int red = 0, green = 0, blue = 0;
};

// What the window shows on the screen, once GTK has drawn it. Saved as NAME.png in the
// folder KIVOTOS_SCREENSHOTS names, when it is set.
class Capture {
public:
    Capture(HWND window, const std::string& name) {
        // Two frames of the frame clock are enough for a window whose layout has settled.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        OnGtk([&] {
            GtkWindow* shown = ScreenEnvironment::Presenter().WindowOf(window);
            GdkWindow* gdk = shown ? gtk_widget_get_window(GTK_WIDGET(shown)) : nullptr;
            if (!gdk) return;
            pixels_ = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
        });
        const char* folder = std::getenv("KIVOTOS_SCREENSHOTS");
        if (pixels_ && folder && *folder) {
            std::string path = std::string(folder) + "/" + name + ".png";
            EXPECT_TRUE(gdk_pixbuf_save(pixels_, path.c_str(), "png", nullptr, nullptr)) << path;
        }
    }
    ~Capture() {
        if (pixels_) g_object_unref(pixels_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    bool Taken() const { return pixels_ != nullptr; }
    int Width() const { return pixels_ ? gdk_pixbuf_get_width(pixels_) : 0; }
    int Height() const { return pixels_ ? gdk_pixbuf_get_height(pixels_) : 0; }
    Rgb At(int x, int y) const {
        const guchar* row = gdk_pixbuf_get_pixels(pixels_) + y * gdk_pixbuf_get_rowstride(pixels_);
        const guchar* pixel = row + x * gdk_pixbuf_get_n_channels(pixels_);
        return {pixel[0], pixel[1], pixel[2]};
    }

private:
    GdkPixbuf* pixels_ = nullptr;
};

}  // namespace gtk_test
