// The window system on a GTK screen.
#include "presenters/gtk/GtkPresenter.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include <gdk/gdkx.h>

#include <dwmapi.h>
#include <winrt/Windows.UI.Xaml.Controls.h>
#include <winrt/Windows.UI.Xaml.Hosting.h>
#include <winuser.h>

#include "kernel/UtfText.h"
#include "presenters/gtk/ConnectionBar.h"
#include "presenters/gtk/DisplayMenu.h"
#include "presenters/gtk/DisplayPlaceholder.h"
#include "presenters/gtk/ElementSnapshot.h"
#include "presenters/gtk/GtkHandles.h"
#include "presenters/gtk/GuestScreen.h"
#include "presenters/gtk/GuestScreenshot.h"
#include "presenters/gtk/KeyTranslation.h"
#include "presenters/gtk/KeyboardShortcuts.h"
#include "presenters/gtk/PageView.h"
#include "presenters/gtk/ScreenStatus.h"
#include "presenters/gtk/SessionKeyboard.h"
#include "presenters/gtk/WindowIcon.h"
#include "presenters/gtk/WindowSurface.h"
#include "rdp/ScreenSource.h"
#include "windowing/ColorScheme.h"
#include "windowing/DesktopLayout.h"
#include "windowing/UserInput.h"
#include "xaml/ElementInput.h"
#include "xaml/TreeObserver.h"

namespace platform::presenters::gtk {

namespace {

using winrt::Windows::UI::Xaml::Hosting::DesktopWindowXamlSource;

constexpr wchar_t IslandClass[] = L"Windows.UI.Composition.DesktopWindowContentBridge";
constexpr wchar_t DisplayClass[] = L"RdpClientDisplayWindow";

// The session a display window shows: its screen socket and whether it is enhanced.
struct ScreenSession {
    std::string socket;
    bool enhanced = false;
    friend bool operator==(const ScreenSession&, const ScreenSession&) = default;
};

// Where a window's client area is, taken on the thread that tells the change.
struct Placement {
    RECT windowRect{};
    RECT clientRect{};
    POINT origin{};  // of the client area: in its parent's client area, or on the screen
};

Placement PlacementOf(HWND window, const RECT& windowRect, const RECT& clientRect) {
    Placement placement{windowRect, clientRect, {}};
    ClientToScreen(window, &placement.origin);
    if (HWND parent = GetParent(window); parent && (GetWindowLongW(window, GWL_STYLE) & WS_CHILD))
        ScreenToClient(parent, &placement.origin);
    return placement;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool DarkFrame(HWND window) {
    BOOL dark = FALSE;
    return SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark)) && dark;
}

bool SystemPrefersDark() {
    const char* theme = g_getenv("GTK_THEME");
    if (theme && g_str_has_suffix(theme, ":dark")) return true;
    gboolean dark = FALSE;
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name,
                 nullptr);
    bool named = name && g_str_has_suffix(name, "-dark");
    g_free(name);
    return dark || named;
}

// The monitors as the window system counts them: device pixels and DPI.
std::vector<windowing::MonitorSettings> MonitorsOfDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    double resolution = gdk_screen_get_resolution(gdk_screen_get_default());
    if (resolution <= 0) resolution = 96;
    std::vector<windowing::MonitorSettings> monitors;
    int count = gdk_display_get_n_monitors(display);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle bounds, work;
        gdk_monitor_get_geometry(monitor, &bounds);
        gdk_monitor_get_workarea(monitor, &work);
        windowing::MonitorSettings settings;
        settings.bounds = {bounds.x * scale, bounds.y * scale, (bounds.x + bounds.width) * scale,
                           (bounds.y + bounds.height) * scale};
        settings.workArea = {work.x * scale, work.y * scale, (work.x + work.width) * scale,
                             (work.y + work.height) * scale};
        settings.dpi = static_cast<UINT>(std::lround(resolution * scale));
        if (monitor == primary)
            monitors.insert(monitors.begin(), settings);
        else
            monitors.push_back(settings);
    }
    return monitors;
}

// The monitor (GDK's number for it) that holds a point in GTK pixels.
int MonitorIndexAt(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* wanted = gdk_display_get_monitor_at_point(display, x, y);
    for (int i = 0, count = gdk_display_get_n_monitors(display); i < count; ++i)
        if (gdk_display_get_monitor(display, i) == wanted) return i;
    return 0;
}

// Whether a window manager runs that decorates windows and puts them in full screen (EWMH).
bool WindowManaged(GtkWindow* window) {
    GdkScreen* screen = gtk_window_get_screen(window);
    return GDK_IS_X11_SCREEN(screen) &&
           gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
}

// The work area (GTK pixels) of the monitor that holds a point.
GdkRectangle WorkAreaAt(int x, int y) {
    GdkRectangle work{0, 0, 0, 0};
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y))
        gdk_monitor_get_workarea(monitor, &work);
    return work;
}

// Moves and shrinks `rect` (the frame's corner and the client's size, with a frame of
// `frameWidth` x `frameHeight` around it) until it lies wholly inside `work`.
bool FitInto(GdkRectangle& rect, gint frameWidth, gint frameHeight, const GdkRectangle& work) {
    if (work.width <= 0 || work.height <= 0) return false;
    GdkRectangle before = rect;
    rect.width = std::max(1, std::min(rect.width, work.width - frameWidth));
    rect.height = std::max(1, std::min(rect.height, work.height - frameHeight));
    rect.x = std::clamp(rect.x, work.x, work.x + work.width - (rect.width + frameWidth));
    rect.y = std::clamp(rect.y, work.y, work.y + work.height - (rect.height + frameHeight));
    return !gdk_rectangle_equal(&before, &rect);
}

// Tooltips off while the window waits for a page above it (the one shown goes at once), and
// back when it is enabled again.
void AllowTooltips(GtkWidget* widget, bool allow) {
    if (gchar* text = gtk_widget_get_tooltip_text(widget)) {
        gtk_widget_set_has_tooltip(widget, allow);
        g_free(text);
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer allow) { AllowTooltips(child, GPOINTER_TO_INT(allow) != 0); },
            GINT_TO_POINTER(allow ? 1 : 0));
}

// The widgets that take the keyboard focus, in the order of the page's elements: a grid's
// cells row by row (GTK keeps them newest first), other containers' children in their order.
void CollectFocusable(GtkWidget* widget, std::vector<GtkWidget*>& order) {
    if (!gtk_widget_is_visible(widget) || !gtk_widget_is_sensitive(widget)) return;
    if (gtk_widget_get_can_focus(widget)) order.push_back(widget);
    if (!GTK_IS_CONTAINER(widget)) return;
    std::vector<GtkWidget*> children;
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer children) { static_cast<std::vector<GtkWidget*>*>(children)->push_back(child); },
        &children);
    if (GTK_IS_GRID(widget)) {
        auto cell = [widget](GtkWidget* child) {
            gint top = 0, left = 0;
            gtk_container_child_get(GTK_CONTAINER(widget), child, "top-attach", &top, "left-attach", &left, nullptr);
            return std::pair(top, left);
        };
        std::stable_sort(children.begin(), children.end(),
                         [&](GtkWidget* a, GtkWidget* b) { return cell(a) < cell(b); });
    }
    for (GtkWidget* child : children) CollectFocusable(child, order);
}

// Tab and Shift+Tab go through the page's elements in their order, as XAML's tab order does,
// and show where the focus is.
bool MoveFocus(GtkWindow* window, bool forward) {
    std::vector<GtkWidget*> order;
    CollectFocusable(gtk_bin_get_child(GTK_BIN(window)), order);
    if (order.empty()) return false;
    auto at = std::find(order.begin(), order.end(), gtk_window_get_focus(window));
    std::size_t index = at == order.end() ? (forward ? order.size() - 1 : 0) : at - order.begin();
    index = forward ? (index + 1) % order.size() : (index + order.size() - 1) % order.size();
    gtk_widget_grab_focus(order[index]);
    gtk_window_set_focus_visible(window, TRUE);
    return true;
}

// A click or typing for an island's element, on the island's thread, as the person's input.
// `handled` (optional) runs once the input is handled and the snapshot of what it changed has
// been handed over (the snapshot goes at low priority, queued by the change; `handled` is
// queued behind it), or at once when the island's thread takes no more work.
void SendToIsland(HWND island, std::function<void(const std::shared_ptr<winrt::Windows::UI::Xaml::UIElement>&)> input,
                  std::function<void()> handled = {}) {
    std::shared_ptr<winrt::Windows::System::DispatcherQueue> queue;
    if (auto source = DesktopWindowXamlSource::FromWindow(island)) queue = source->DispatcherQueue();
    bool queued = queue && queue->TryEnqueue([island, input = std::move(input), handled, queue] {
        // What a disabled window shows cannot be clicked, whatever GTK thought a moment ago.
        if (IsWindowEnabled(GetAncestor(island, GA_ROOT))) {
            auto source = DesktopWindowXamlSource::FromWindow(island);
            if (source) input(source->Content());
            xaml::RefreshIslandsOfThisThread();
        }
        if (handled && !queue->TryEnqueue(winrt::Windows::System::DispatcherQueuePriority::Low, handled)) handled();
    });
    if (!queued && handled) handled();
}

}  // namespace

struct GtkPresenter::Presented {
    HWND handle = nullptr;
    HWND parent = nullptr;
    HWND owner = nullptr;
    std::wstring className;
    std::wstring text;
    DWORD style = 0, exStyle = 0;
    Placement placement;
    UINT dpi = 96;
    bool visible = false, minimized = false, maximized = false, enabled = true, dark = false;
    OwnedWidget window;                   // top-level windows, from their first showing
    OwnedWidget childSurface;             // child windows: their client area inside the parent's
    GtkWidget* surface = nullptr;         // the client area (inside `window`, or `childSurface`)
    std::unique_ptr<PageView> page;       // islands
    GtkWidget* display = nullptr;         // the display control's window
    GtkWidget* bar = nullptr;             // its connection bar, shown in full screen
    OwnedWidget menu;                     // its menu, made anew each time it opens
    ScreenSession session;                // what the display shows: a guest's screen, or the placeholder
    std::unique_ptr<GuestScreen> screen;  // the guest's screen (null: the placeholder)
    std::optional<rdp::ScreenSource> source;
    bool fullScreen = false;        // top-level windows
    bool inputHeld = false;         // display windows: the guest's screen holds the keyboard or pointer
    bool lastPictureStays = false;  // display windows: the session has been saving the machine
    // Created at the default position and not moved since: a window manager places it.
    bool defaultPosition = false;
    // The window system placed the window anew: it is kept to the work area once more. Not on
    // the other changes, which may come between the steps of one move (a style, then a place).
    bool fitPending = true;
    // Where we asked GTK to put the window, oldest first, until GTK answers. The X server
    // answers in order: an answer to one means the older ones are done. The last is the one
    // that holds.
    std::deque<GdkRectangle> requested;
    GdkRectangle lastRequest{-1, -1, -1, -1};
    // What the screen did to the window (a person's move, a fit to the work area) that we told
    // the window system, oldest first, until it tells it back.
    std::deque<RECT> reported;
    guint insist = 0;  // the check that GTK did not let the last request go
    // A top-level window's first showing waits behind the work queued before it.
    bool showQueued = false;
    // Islands: a look at whether the page's dialog must grow, after its layout.
    bool growQueued = false;

    bool TopLevel() const noexcept { return !(style & WS_CHILD); }
};

GtkPresenter::GtkPresenter() {
    // The monitors before the first window; the theme (slow to load) while the program starts.
    thread_.Run([] { windowing::SetMonitors(MonitorsOfDisplay()); });
    thread_.Post([this] {
        dark_ = SystemPrefersDark();
        windowing::SetColorScheme(dark_ ? windowing::ColorScheme::Dark : windowing::ColorScheme::Light);
        auto follow = [this] {
            bool dark = SystemPrefersDark();
            if (dark != dark_)
                windowing::SetColorScheme(dark ? windowing::ColorScheme::Dark : windowing::ColorScheme::Light);
        };
        ConnectSignal<void(GParamSpec*)>(gtk_settings_get_default(), "notify::gtk-theme-name",
                                         [follow](GParamSpec*) { follow(); });
    });
    xaml::SetTreeObserver([this](HWND island, const std::shared_ptr<winrt::Windows::UI::Xaml::UIElement>& content) {
        auto snapshot = TakeSnapshot(content);
        UINT dpi = GetDpiForWindow(island);
        thread_.Post([this, island, snapshot = std::move(snapshot), dpi]() mutable {
            ShowPage(island, std::move(snapshot), dpi);
        });
    });
}

GtkPresenter::~GtkPresenter() {
    xaml::SetTreeObserver(nullptr);
    thread_.Run([this] { windows_.clear(); });
}

int GtkPresenter::Scale() const {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!monitor) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
    return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
}

GtkPresenter::Presented* GtkPresenter::Find(HWND window) const {
    auto found = windows_.find(window);
    return found == windows_.end() ? nullptr : found->second.get();
}

GtkWindow* GtkPresenter::WindowOf(HWND window) const {
    auto* presented = Find(window);
    return presented && presented->window.get() ? presented->window.window() : nullptr;
}

GtkWidget* GtkPresenter::WidgetOf(HWND window) const {
    auto* presented = Find(window);
    if (!presented) return nullptr;
    if (presented->page) return presented->page->Widget();
    if (presented->display) return presented->display;
    return presented->surface;
}

void GtkPresenter::WindowCreated(const windowing::WindowDescription& description) {
    auto presented = std::make_unique<Presented>();
    presented->handle = description.window;
    presented->parent = description.parent;
    presented->owner = description.owner;
    presented->className = description.className;
    presented->text = description.text;
    presented->style = description.style;
    presented->exStyle = description.exStyle;
    presented->placement = PlacementOf(description.window, description.windowRect, description.clientRect);
    presented->dpi = description.dpi;
    presented->visible = description.visible;
    presented->enabled = description.enabled;
    presented->defaultPosition = description.defaultPosition;
    auto handed = std::make_shared<std::unique_ptr<Presented>>(std::move(presented));
    thread_.Post([this, handed] {
        HWND handle = (*handed)->handle;
        auto& record = *(windows_[handle] = std::move(*handed));
        if (!record.TopLevel()) Realize(record);
    });
}

// Creates the widgets of a window: a top-level window's when it is first shown, a child's
// at once (its parent's surface may come later; it is placed when it does).
void GtkPresenter::Realize(Presented& record) {
    if (record.surface) return;
    if (record.TopLevel()) {
        record.window = OwnedWidget(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        // Page windows are dialogs for the window manager: above their owner, with no
        // minimize or maximize.
        if (record.exStyle & WS_EX_DLGMODALFRAME)
            gtk_window_set_type_hint(record.window.window(), GDK_WINDOW_TYPE_HINT_DIALOG);
        GtkWidget* events = gtk_event_box_new();
        record.surface = NewWindowSurface();
        gtk_container_add(GTK_CONTAINER(events), record.surface);
        gtk_container_add(GTK_CONTAINER(record.window.get()), events);
        // The icon theme takes a while to load, and the window shows its content without it:
        // the icon comes once the first pictures are drawn.
        std::shared_ptr<GWeakRef> later(new GWeakRef, [](GWeakRef* weak) {
            g_weak_ref_clear(weak);
            delete weak;
        });
        g_weak_ref_init(later.get(), record.window.get());
        thread_.PostWhenIdle([later] {
            if (gpointer window = g_weak_ref_get(later.get())) {
                LoadWindowIcon(GTK_WINDOW(window));
                g_object_unref(window);
            }
        });
        gtk_widget_show_all(events);
        Connect(record);
    } else {
        record.childSurface = OwnedWidget(NewWindowSurface());
        record.surface = record.childSurface.get();
        if (record.className == IslandClass) {
            HWND island = record.handle;
            PageInput input;
            input.click = [island](const std::vector<int>& path) {
                SendToIsland(island,
                             [path](const auto& content) { xaml::InvokeElement(ElementAtPath(content, path)); });
            };
            input.type = [this, island](const std::vector<int>& path, const std::string& text) {
                winrt::hstring value(Utf8ToWide(text));
                SendToIsland(
                    island,
                    [path, value](const auto& content) {
                        if (auto box = std::dynamic_pointer_cast<winrt::Windows::UI::Xaml::Controls::TextBox>(
                                ElementAtPath(content, path)))
                            box->TypeText(value);
                    },
                    [this, island, path] {
                        thread_.Post([this, island, path] {
                            if (auto* typed = Find(island); typed && typed->page) typed->page->TypingHandled(path);
                        });
                    });
            };
            record.page = std::make_unique<PageView>(std::move(input));
            PlaceInSurface(record.surface, record.page->Widget(), {0, 0, 1, 1});
            // Laid out anew (its text, its window's size): whether its dialog must grow, once
            // GTK is done with the layout.
            ConnectSignal<void(GdkRectangle*)>(record.page->Widget(), "size-allocate", [this, island](GdkRectangle*) {
                auto* laid = Find(island);
                if (!laid || std::exchange(laid->growQueued, true)) return;
                thread_.Post([this, island] {
                    auto* grown = Find(island);
                    if (!grown) return;
                    grown->growQueued = false;
                    GrowToPage(*grown);
                });
            });
        } else if (record.className == DisplayClass) {
            ShowScreen(record, std::nullopt);
        }
    }
    // Children created before their parent was shown find their place now.
    for (auto& [handle, child] : windows_)
        if (child->parent == record.handle && child->surface) Place(*child);
    Place(record);
}

void GtkPresenter::ShowScreen(Presented& record, const std::optional<rdp::ScreenSource>& source) {
    // One guest screen a session, of the session's kind; a machine without a screen socket
    // shows the placeholder.
    ScreenSession session{source ? source->Socket : std::string(), source && source->Enhanced};
    // A saved machine's session ends (or its screen's socket goes) before its window does: once
    // it has been saving, its last picture stays, with the status it had, until the window goes.
    // A screen of another machine (a restart after a failed save) is shown as any other.
    if (record.screen && record.lastPictureStays && (!source || source->Socket.empty())) return;
    if (source && !(session == record.session))
        record.lastPictureStays = source->Activity.What == host::GuestScreenStatus::Kind::Saving;
    else if (source && source->Activity.What == host::GuestScreenStatus::Kind::Saving)
        record.lastPictureStays = true;
    record.source = source;
    if (record.display && session == record.session) {
        if (record.screen && source) record.screen->ShareDrives(source->SharedDrives);
        ApplyKeyboard(record);
        UpdateBar(record);
        UpdateStatus(record);
        return;
    }
    record.screen.reset();
    if (std::exchange(record.inputHeld, false))
        if (auto* top = TopLevelOf(record)) ShowTitle(*top);
    record.menu.reset();
    if (record.display) gtk_widget_destroy(std::exchange(record.display, nullptr));
    // The bar goes with the screen, so that a new screen never covers it.
    if (record.bar) gtk_widget_destroy(std::exchange(record.bar, nullptr));
    record.session = session;
    if (source) record.screen = NewGuestScreen(*source);
    if (record.screen) {
        record.display = record.screen->Widget();
        ApplyKeyboard(record);
        HWND display = record.handle;
        record.screen->WatchInput([this, display](bool held) {
            auto* shown = Find(display);
            if (!shown || shown->inputHeld == held) return;
            shown->inputHeld = held;
            if (auto* top = TopLevelOf(*shown)) ShowTitle(*top);
        });
        if (auto* top = TopLevelOf(record)) record.screen->AllowInput(top->enabled);
    } else {
        record.display = NewDisplayPlaceholder();
        HWND display = record.handle;
        ConnectSignal<gboolean(
            GdkEventButton*)>(record.display, "button-press-event", [this, display](GdkEventButton* event) -> gboolean {
            int scale = Scale();
            windowing::UserClick(display, {static_cast<LONG>(event->x * scale), static_cast<LONG>(event->y * scale)});
            return TRUE;
        });
    }
    PlaceInSurface(record.surface, record.display, {0, 0, 1, 1});
    UpdateBar(record);
    UpdateStatus(record);
    Place(record);
}

GtkPresenter::Presented* GtkPresenter::TopLevelOf(const Presented& record) const {
    for (auto* above = Find(record.parent); above; above = Find(above->parent))
        if (above->TopLevel()) return above;
    return nullptr;
}

// The program's title, and while a guest's screen in the window holds the keyboard, how to
// get it back (the configured release key with Ctrl+Alt), as viewers say it.
void GtkPresenter::ShowTitle(Presented& top) {
    if (!top.window.get()) return;
    std::string title = WideToUtf8(top.text);
    for (const auto& [handle, each] : windows_) {
        if (!each->inputHeld || !each->source || TopLevelOf(*each) != &top) continue;
        guint key = KeyvalOf(static_cast<UINT>(each->source->FocusReleaseLeftHotkey));
        const gchar* name = gdk_keyval_name(key ? key : GDK_KEY_Left);
        title += std::string(title.empty() ? "" : " ") + "(Press Ctrl+Alt+" + (name ? name : "Left") +
                 " to release the keyboard)";
        break;
    }
    gtk_window_set_title(top.window.window(), title.c_str());
}

void GtkPresenter::ApplyKeyboard(Presented& record) {
    if (!record.screen || !record.source) return;
    // Hook mode 1 sends key combinations to the guest always, 2 only in full screen.
    bool fullScreen = false;
    for (auto* above = Find(record.parent); above; above = Find(above->parent))
        if (above->TopLevel()) fullScreen = above->fullScreen;
    record.screen->SetKeyboard(SessionKeyboardOf(*record.source, fullScreen));
}

void GtkPresenter::Connect(Presented& record) {
    HWND handle = record.handle;
    GtkWidget* window = record.window.get();
    ConnectSignal<gboolean(GdkEvent*)>(window, "delete-event", [handle](GdkEvent*) -> gboolean {
        windowing::UserClose(handle);
        return TRUE;  // the window system decides, and tells us when the window is gone
    });
    ConnectSignal<gboolean(GdkEventKey*)>(window, "key-press-event", [this, handle](GdkEventKey* event) -> gboolean {
        return ControlKey(handle, *event);
    });
    ConnectSignal<gboolean(GdkEventKey*)>(
        window, "key-press-event",
        [handle](GdkEventKey* event) -> gboolean {
            auto key = TranslateKey(*event);
            if (!key) return FALSE;
            return windowing::UserKeyPress(handle, key->virtualKey, key->modifiers);
        },
        true);  // after GTK: a focused entry or button takes its own keys first
    GtkWidget* events = gtk_bin_get_child(GTK_BIN(window));
    gtk_widget_add_events(events, GDK_BUTTON_PRESS_MASK);
    ConnectSignal<gboolean(
        GdkEventButton*)>(events, "button-press-event", [this, handle](GdkEventButton* event) -> gboolean {
        int scale = Scale();
        windowing::UserClick(handle, {static_cast<LONG>(event->x * scale), static_cast<LONG>(event->y * scale)});
        return FALSE;
    });
    ConnectSignal<gboolean(
        GdkEventConfigure*)>(window, "configure-event", [this, handle](GdkEventConfigure* event) -> gboolean {
        auto* record = Find(handle);
        if (!record || record->minimized || record->maximized || record->fullScreen) return FALSE;
        // Nor is a window the window manager holds maximized or in full screen, or one on its way
        // there, whose caption went first: the window manager chose its place.
        GdkWindow* state = gtk_widget_get_window(record->window.get());
        if (!(record->style & WS_CAPTION) ||
            (state && (gdk_window_get_state(state) &
                       (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED))))
            return FALSE;
        bool managed = WindowManaged(record->window.window());
        GdkPoint corner{event->x, event->y};
        if (GdkWindow* gdk = gtk_widget_get_window(record->window.get()); managed && gdk) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            // Until the window manager has framed the window its answers say nothing of where the
            // frame is, and no person has moved a window that has no frame yet.
            if (frame.width <= event->width && frame.height <= event->height) return FALSE;
            corner = {frame.x, frame.y};
        }
        // An answer to one of our requests is not the person's doing. A move with a resize may
        // come in two steps, each with half of a request; a window manager that places a window
        // at the default position answers with a place of its own.
        auto& asked = record->requested;
        bool placeFree = managed && record->defaultPosition;
        auto samePlace = [&](const GdkRectangle& each) { return each.x == corner.x && each.y == corner.y; };
        auto sameSize = [&](const GdkRectangle& each) {
            return each.width == event->width && each.height == event->height;
        };
        auto answered = std::find_if(asked.rbegin(), asked.rend(), [&](const GdkRectangle& each) {
            return sameSize(each) && (placeFree || samePlace(each));
        });
        bool askedSize = std::any_of(asked.begin(), asked.end(), sameSize);
        if (answered != asked.rend()) {
            asked.erase(asked.begin(), std::prev(answered.base()));
            // The window is where we asked, or a newer request is on its way; a window manager
            // that places the window has chosen its place all the same.
            if (asked.size() > 1) InsistLater(*record);
            if (!placeFree) return FALSE;
        } else if (askedSize && std::any_of(asked.begin(), asked.end(), samePlace)) {
            InsistLater(*record);
            return FALSE;
        }
        int scale = Scale();
        const auto& place = record->placement;
        LONG width = event->width * scale, height = event->height * scale;
        if (askedSize && placeFree) {
            // The window manager placed the window: the place is its choice, the size the one
            // the window system has.
            width = place.clientRect.right;
            height = place.clientRect.bottom;
        }
        RECT rect = place.windowRect;
        LONG frameLeft = place.origin.x - rect.left, frameTop = place.origin.y - rect.top;
        LONG frameRight = (rect.right - rect.left) - frameLeft - place.clientRect.right;
        LONG frameBottom = (rect.bottom - rect.top) - frameTop - place.clientRect.bottom;
        // Under a window manager the window's corner is its frame's, which is where the
        // window system's frame is; without one, the GTK window is the client area.
        LONG x = corner.x * scale, y = corner.y * scale;
        if (managed) {
            x += frameLeft;
            y += frameTop;
        }
        bool resized = width != place.clientRect.right || height != place.clientRect.bottom;
        bool moved = x != place.origin.x || y != place.origin.y;
        if (!resized && !moved) return FALSE;
        // The frame keeps its thickness: the person moved or sized the client area inside it.
        RECT wanted{x - frameLeft, y - frameTop, x + width + frameRight, y + height + frameBottom};
        if (gtk_widget_get_mapped(GTK_WIDGET(record->window.get()))) Report(*record, wanted);
        return FALSE;
    });
    ConnectSignal<gboolean(
        GdkEventWindowState*)>(window, "window-state-event", [this, handle](GdkEventWindowState* event) -> gboolean {
        auto* record = Find(handle);
        // In full screen the window manager
        // keeps what the window was before; it is
        // not the person's doing.
        // Leaving it, only a change of those
        // states is news, not what it left.
        if (!record || record->fullScreen || !(record->style & WS_CAPTION) ||
            !(event->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED)))
            return FALSE;
        bool minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        if (minimized && !record->minimized)
            windowing::UserSystemCommand(handle, SC_MINIMIZE);
        else if (maximized && !record->maximized && !minimized)
            windowing::UserSystemCommand(handle, SC_MAXIMIZE);
        else if (!minimized && !maximized && (record->minimized || record->maximized))
            windowing::UserSystemCommand(handle, SC_RESTORE);
        return FALSE;
    });
    ConnectSignal<gboolean(GdkEventFocus*)>(window, "focus-in-event", [this, handle](GdkEventFocus*) -> gboolean {
        if (foreground_ != handle) windowing::UserActivate(handle);
        return FALSE;
    });
}

void GtkPresenter::Report(Presented& record, const RECT& rect) {
    RECT from = record.placement.windowRect;
    if (!windowing::UserMoveResize(record.handle, rect, &from)) return;
    record.reported.push_back(rect);
    if (record.reported.size() > 8) record.reported.pop_front();
    // Until the window system tells it back, the window is where we told it, in a frame as thick.
    auto& place = record.placement;
    place.origin.x += rect.left - from.left;
    place.origin.y += rect.top - from.top;
    place.clientRect.right += (rect.right - rect.left) - (from.right - from.left);
    place.clientRect.bottom += (rect.bottom - rect.top) - (from.bottom - from.top);
    place.windowRect = rect;
}

void GtkPresenter::InsistLater(Presented& record) {
    // GTK lets a request go that comes while it waits for the answer to an older one whose
    // size it then takes for the window manager's choice: once the answers have stopped
    // without the last request's, it is sent to the window itself.
    if (record.insist) g_source_remove(record.insist);
    struct Check {
        GtkPresenter* presenter;
        HWND handle;
    };
    record.insist = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 250,
        [](gpointer data) -> gboolean {
            auto* check = static_cast<Check*>(data);
            auto* record = check->presenter->Find(check->handle);
            if (!record) return G_SOURCE_REMOVE;
            record->insist = 0;
            GtkWidget* widget = record->window.get();
            GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
            const GdkRectangle& last = record->lastRequest;
            if (!gdk || !gtk_widget_get_mapped(widget) || record->requested.size() < 2 || last.width <= 0 ||
                record->minimized || record->maximized || record->fullScreen)
                return G_SOURCE_REMOVE;
            if (WindowManaged(GTK_WINDOW(widget)) && record->defaultPosition)
                gdk_window_resize(gdk, last.width, last.height);
            else
                gdk_window_move_resize(gdk, last.x, last.y, last.width, last.height);
            return G_SOURCE_REMOVE;
        },
        new Check{this, record.handle}, [](gpointer data) { delete static_cast<Check*>(data); });
}

void GtkPresenter::Place(Presented& record) {
    int scale = Scale();
    const auto& place = record.placement;
    gint width = std::max<LONG>(1, place.clientRect.right) / scale;
    gint height = std::max<LONG>(1, place.clientRect.bottom) / scale;
    if (record.surface) SetSurfaceSize(record.surface, width, height);
    if (record.TopLevel()) {
        if (!record.window.get()) return;
        PlaceTopLevel(record, width, height);
        return;
    }
    auto* parent = Find(record.parent);
    if (!parent || !parent->surface) return;
    GdkRectangle rect{place.origin.x / scale, place.origin.y / scale, width, height};
    PlaceInSurface(parent->surface, record.surface, rect);
    if (record.page) {
        PlaceInSurface(record.surface, record.page->Widget(), {0, 0, width, height});
        record.page->ClaimDefault();
    }
    if (record.display) PlaceInSurface(record.surface, record.display, {0, 0, width, height});
    if (record.bar) PlaceBar(record);
    gtk_widget_set_visible(record.surface, record.visible);
    if (record.page || record.display) gtk_widget_show_all(record.surface);
    gtk_widget_set_visible(record.surface, record.visible);
}

void GtkPresenter::PlaceTopLevel(Presented& record, gint width, gint height) {
    int scale = Scale();
    const auto& place = record.placement;
    GtkWindow* window = record.window.window();
    ShowTitle(record);
    bool managed = WindowManaged(window);
    // Full screen is the window covering its monitor without a caption.
    bool fullScreen = false;
    if (!(record.style & WS_CAPTION)) {
        for (const auto& monitor : windowing::GetMonitors())
            fullScreen |= monitor.bounds.left == place.windowRect.left && monitor.bounds.top == place.windowRect.top &&
                          monitor.bounds.right == place.windowRect.right &&
                          monitor.bounds.bottom == place.windowRect.bottom;
    }
    GdkPoint corner = managed ? GdkPoint{place.windowRect.left / scale, place.windowRect.top / scale}
                              : GdkPoint{place.origin.x / scale, place.origin.y / scale};
    if (fullScreen != record.fullScreen) {
        record.fullScreen = fullScreen;
        if (fullScreen) {
            // A window manager refuses full screen to a window of fixed size.
            gtk_window_set_resizable(window, TRUE);
            gtk_window_fullscreen_on_monitor(window, gtk_window_get_screen(window),
                                             MonitorIndexAt(corner.x + width / 2, corner.y + height / 2));
        } else {
            gtk_window_unfullscreen(window);
            if (record.maximized) gtk_window_maximize(window);
            // The window goes back where the window system has it, even if we asked for that before.
            record.lastRequest = {-1, -1, -1, -1};
        }
        for (auto& [handle, each] : windows_)
            if (each->display) {
                ApplyKeyboard(*each);
                UpdateBar(*each);
            }
    }
    // In full screen the window manager sizes the window, and maximized it keeps it to the work
    // area (a request to move it would un-maximize it), also while its caption goes on the way
    // to full screen; without one, we do.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    bool heldMaximized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED);
    if (!(managed && (fullScreen || record.maximized || (heldMaximized && !(record.style & WS_CAPTION))))) {
        gtk_window_set_resizable(window, (record.style & WS_THICKFRAME) != 0 || fullScreen);
        GdkRectangle wanted{corner.x, corner.y, width, height};
        // Nothing opens off its monitor's work area or larger than it, as a window manager
        // keeps it; what we had to change goes back to the window system as the screen's doing.
        bool fitted = false;
        if (std::exchange(record.fitPending, false) && !fullScreen && !record.maximized && !record.minimized &&
            (record.style & WS_CAPTION)) {
            // The frame the window manager draws; without one, the window system's own frame,
            // which shows nothing but holds the window's rectangle.
            gint frameLeft = (place.origin.x - place.windowRect.left) / scale;
            gint frameTop = (place.origin.y - place.windowRect.top) / scale;
            gint frameWidth = ((place.windowRect.right - place.windowRect.left) - place.clientRect.right) / scale;
            gint frameHeight = ((place.windowRect.bottom - place.windowRect.top) - place.clientRect.bottom) / scale;
            if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
                managed && gdk && gtk_widget_get_mapped(GTK_WIDGET(window))) {
                GdkRectangle frame;
                gdk_window_get_frame_extents(gdk, &frame);
                frameWidth = std::max(0, frame.width - gdk_window_get_width(gdk));
                frameHeight = std::max(0, frame.height - gdk_window_get_height(gdk));
            }
            if (!managed) {
                wanted.x -= frameLeft;
                wanted.y -= frameTop;
            }
            fitted = FitInto(wanted, frameWidth, frameHeight,
                             WorkAreaAt(wanted.x + wanted.width / 2, wanted.y + wanted.height / 2));
            if (!managed) {
                wanted.x += frameLeft;
                wanted.y += frameTop;
            }
            if (fitted) {
                // The window system learns what the screen made of its window at once, as from
                // a person's move; the window manager's late answers to it are then ours.
                LONG left = wanted.x * scale - (managed ? 0 : place.origin.x - place.windowRect.left);
                LONG top = wanted.y * scale - (managed ? 0 : place.origin.y - place.windowRect.top);
                RECT rect{left, top,
                          left + (place.windowRect.right - place.windowRect.left) - place.clientRect.right +
                              wanted.width * scale,
                          top + (place.windowRect.bottom - place.windowRect.top) - place.clientRect.bottom +
                              wanted.height * scale};
                Report(record, rect);
            }
        }
        if (!gdk_rectangle_equal(&wanted, &record.lastRequest)) {
            record.lastRequest = wanted;
            record.requested.push_back(wanted);
            if (record.requested.size() > 8) record.requested.pop_front();
            gtk_window_set_default_size(window, wanted.width, wanted.height);
            gtk_window_resize(window, wanted.width, wanted.height);
            if (!(managed && record.defaultPosition)) gtk_window_move(window, wanted.x, wanted.y);
        }
    }
    gtk_widget_set_sensitive(GTK_WIDGET(window), record.enabled);
    if (auto* owner = Find(record.owner); owner && owner->window.get())
        gtk_window_set_transient_for(window, owner->window.window());
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)); gdk && GDK_IS_X11_WINDOW(gdk))
        gdk_x11_window_set_theme_variant(gdk, const_cast<char*>(record.dark ? "dark" : "light"));
}

void GtkPresenter::UpdateStatus(Presented& record) {
    if (!record.display) return;
    auto status = record.source ? DescribeScreenStatus(record.source->Activity) : ScreenStatusText{};
    if (record.screen)
        record.screen->SetStatus(status);
    else
        SetScreenStatus(record.display, status);
}

void GtkPresenter::UpdateBar(Presented& record) {
    bool show = record.display && record.source && record.source->FullScreen;
    if (!show && !record.bar) return;
    if (!record.bar) {
        HWND control = record.handle;
        record.bar = NewConnectionBar([this, control](BarAction action) {
            using rdp::ControlGesture;
            if (action == BarAction::Menu) {
                if (auto* shown = Find(control); shown && shown->bar)
                    OpenDisplayMenu(*shown, ConnectionBarMenuButton(shown->bar));
                return;
            }
            rdp::PostControlGesture(control, action == BarAction::Restore    ? ControlGesture::BarRestore
                                             : action == BarAction::Minimize ? ControlGesture::BarMinimize
                                                                             : ControlGesture::BarClose);
        });
    }
    if (record.source) SetConnectionBarText(record.bar, record.source->ConnectionBarText);
    if (record.source) SetConnectionBarNotice(record.bar, record.source->Unavailable);
    gtk_widget_set_visible(record.bar, show);
    PlaceBar(record);
}

void GtkPresenter::PlaceBar(Presented& record) {
    gint width = 0, height = 0, ignored = 0;
    gtk_widget_get_preferred_width(record.bar, &ignored, &width);
    gtk_widget_get_preferred_height_for_width(record.bar, width, &ignored, &height);
    gint surface = std::max<LONG>(1, record.placement.clientRect.right) / Scale();
    width = std::min(width, surface);
    PlaceInSurface(record.surface, record.bar, {(surface - width) / 2, 0, width, height});
    if (GdkWindow* window = gtk_widget_get_window(record.bar)) gdk_window_raise(window);
}

void GtkPresenter::OpenDisplayMenu(Presented& record, GtkWidget* anchor) {
    if (!record.display || !record.source || !anchor) return;
    auto* top = TopLevelOf(record);
    if (!top || !top->enabled) return;
    // The menu takes the keyboard and the pointer for as long as it is open: the guest's screen
    // lets them go first, as the release keys make it do.
    if (record.screen && record.inputHeld) {
        record.screen->AllowInput(false);
        record.screen->AllowInput(true);
    }
    HWND display = record.handle;
    record.menu = OwnedWidget(
        NewDisplayMenu(record.screen != nullptr,
                       [this, display](const DisplayMenuChoice& choice) { DisplayMenuChosen(display, choice); }));
    auto* menu = GTK_MENU(record.menu.get());
    gtk_menu_attach_to_widget(menu, record.display, nullptr);
    bool fromBar = anchor != record.display;
    GdkEvent* trigger = gtk_get_current_event();
    gtk_menu_popup_at_widget(menu, anchor, fromBar ? GDK_GRAVITY_SOUTH_WEST : GDK_GRAVITY_NORTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, trigger);
    if (trigger) gdk_event_free(trigger);
    gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), TRUE);
}

void GtkPresenter::DisplayMenuChosen(HWND display, const DisplayMenuChoice& choice) {
    auto* record = Find(display);
    if (!record || !record->source) return;
    auto* top = TopLevelOf(*record);
    GtkWindow* window = top && top->window.get() ? top->window.window() : nullptr;
    switch (choice.kind) {
    case DisplayMenuChoice::Kind::SendKeys:
        if (record->screen) record->screen->SendKeys(choice.keys);
        break;
    case DisplayMenuChoice::Kind::Screenshot:
        if (GdkPixbuf* picture = record->screen ? record->screen->Picture() : nullptr) {
            SaveScreenshot(window, picture, record->source->MachineName);
            g_object_unref(picture);
        } else {
            GtkWidget* message = gtk_message_dialog_new(window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                                        GTK_BUTTONS_CLOSE, "The guest has not shown a picture yet");
            g_signal_connect(message, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
            gtk_widget_show(message);
        }
        break;
    case DisplayMenuChoice::Kind::Shortcuts: ShowKeyboardShortcuts(window, *record->source); break;
    }
}

gboolean GtkPresenter::ControlKey(HWND window, const GdkEventKey& event) {
    // Ctrl+Alt with the control's full-screen hotkey goes to the control, not to the guest.
    for (auto& [handle, record] : windows_) {
        if (!record->display || !record->source) continue;
        if (GetAncestor(handle, GA_ROOT) != window) continue;
        if (IsCtrlAltHotkey(event, static_cast<UINT>(record->source->FullScreenHotkey))) {
            rdp::PostControlGesture(handle, rdp::ControlGesture::FullScreenHotkey);
            return TRUE;
        }
        // The release keys, whichever session holds the keyboard (the key comes here first,
        // whatever holds it): the screen lets go, and the keyboard goes back to the window, so
        // that the screen does not take it again until clicked.
        if (record->screen && (IsCtrlAltHotkey(event, static_cast<UINT>(record->source->FocusReleaseLeftHotkey)) ||
                               IsCtrlAltHotkey(event, static_cast<UINT>(record->source->FocusReleaseRightHotkey)))) {
            record->screen->AllowInput(false);
            auto* top = TopLevelOf(*record);
            record->screen->AllowInput(!top || top->enabled);
            if (top && top->window.get()) gtk_window_set_focus(top->window.window(), nullptr);
            return TRUE;
        }
        // The menu key is the guest's while it holds the keyboard.
        if (!record->inputHeld && OpensDisplayMenu(event)) {
            OpenDisplayMenu(*record, record->display);
            return TRUE;
        }
    }
    auto* record = Find(window);
    if (!record || !(record->exStyle & WS_EX_DLGMODALFRAME) || !record->window.get()) return FALSE;
    bool plain = !(event.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK));
    // Escape goes to the dialog as its key, whose loop cancels the dialog with it; a dialog that
    // takes no keys now is closed the way its frame's close button does.
    if (event.keyval == GDK_KEY_Escape && plain) {
        if (!windowing::UserKeyPress(window, VK_ESCAPE, 0)) windowing::UserClose(window);
        return TRUE;
    }
    if ((event.keyval == GDK_KEY_Tab || event.keyval == GDK_KEY_ISO_Left_Tab) &&
        !(event.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)))
        return MoveFocus(record->window.window(), event.keyval == GDK_KEY_Tab && !(event.state & GDK_SHIFT_MASK));
    return FALSE;
}

void GtkPresenter::ShowPage(HWND island, ElementSnapshot snapshot, UINT dpi) {
    auto* record = Find(island);
    if (!record || !record->page) return;
    if (snapshot.dark != dark_) {
        // The pages follow the program's choice; GTK has one theme for all its windows.
        dark_ = snapshot.dark;
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark_, nullptr);
    }
    record->page->Show(snapshot, dpi / 96.0 / Scale());
    record->page->ClaimDefault();
}

void GtkPresenter::GrowToPage(Presented& island) {
    auto* top = TopLevelOf(island);
    if (!island.page || !top || !(top->exStyle & WS_EX_DLGMODALFRAME) || !top->visible || top->maximized ||
        top->minimized || top->fullScreen)
        return;
    int scale = Scale();
    const auto& place = top->placement;
    // Only a page laid out at the window's size tells what it lacks: a growth on its way shows
    // the page still at its old size.
    if (gtk_widget_get_allocated_height(island.page->Widget()) != place.clientRect.bottom / scale) return;
    gint hidden = island.page->HiddenHeight();
    if (hidden <= 0) return;
    LONG height = place.windowRect.bottom - place.windowRect.top;
    LONG wanted = height + static_cast<LONG>(hidden) * scale;
    LONG middle = (place.windowRect.top + place.windowRect.bottom) / 2;
    LONG centre = (place.windowRect.left + place.windowRect.right) / 2;
    RECT work{};
    for (const auto& monitor : windowing::GetMonitors())
        if (centre >= monitor.bounds.left && centre < monitor.bounds.right && middle >= monitor.bounds.top &&
            middle < monitor.bounds.bottom)
            work = monitor.workArea;
    if (work.bottom > work.top) wanted = std::min<LONG>(wanted, work.bottom - work.top);
    if (wanted <= height) return;
    // It grows about its middle, and stays inside the work area.
    RECT rect = place.windowRect;
    rect.top = middle - wanted / 2;
    if (work.bottom > work.top) rect.top = std::clamp<LONG>(rect.top, work.top, work.bottom - wanted);
    rect.bottom = rect.top + wanted;
    Report(*top, rect);
}

void GtkPresenter::RemoveTree(HWND window) {
    std::vector<HWND> children;
    for (const auto& [handle, record] : windows_)
        if (record->parent == window) children.push_back(handle);
    for (HWND child : children) RemoveTree(child);
    auto found = windows_.find(window);
    if (found == windows_.end()) return;
    auto record = std::move(found->second);
    windows_.erase(found);
    if (record->insist) g_source_remove(record->insist);
    // The page first: its handlers refer to it, and go with its widgets.
    record->page.reset();
    if (foreground_ == window) foreground_ = nullptr;
}

void GtkPresenter::WindowDestroyed(HWND window) {
    thread_.Post([this, window] { RemoveTree(window); });
}

void GtkPresenter::WindowMoved(HWND window, const RECT& windowRect, const RECT& clientRect) {
    Placement placement = PlacementOf(window, windowRect, clientRect);
    UINT dpi = GetDpiForWindow(window);
    // The move of a maximize comes before the news of it: a maximized window is not fitted.
    bool minimized = IsIconic(window), maximized = IsZoomed(window);
    thread_.Post([this, window, placement, dpi, minimized, maximized] {
        auto* record = Find(window);
        if (!record) return;
        record->dpi = dpi;
        if (record->TopLevel()) {
            record->minimized = minimized;
            record->maximized = maximized;
        }
        // What the screen did, told back: the window stays as it is (a person's move is not fitted
        // once more), and an echo with newer ones behind it says nothing.
        auto& told = record->reported;
        auto echo = std::find_if(told.begin(), told.end(),
                                 [&](const RECT& each) { return SameRect(each, placement.windowRect); });
        if (echo != told.end()) {
            told.erase(told.begin(), std::next(echo));
            if (!told.empty()) return;
        } else {
            told.clear();
            record->fitPending = true;
        }
        const RECT& was = record->placement.windowRect;
        if (placement.windowRect.left != was.left || placement.windowRect.top != was.top)
            record->defaultPosition = false;
        record->placement = placement;
        Place(*record);
    });
}

void GtkPresenter::WindowShown(HWND window, bool visible, bool minimized, bool maximized) {
    thread_.Post([this, window, visible, minimized, maximized] {
        auto* record = Find(window);
        if (!record) return;
        record->visible = visible;
        record->minimized = minimized;
        record->maximized = maximized;
        if (!record->TopLevel()) {
            if (record->surface) gtk_widget_set_visible(record->surface, visible);
            return;
        }
        if (visible) Realize(*record);
        if (!record->window.get()) return;
        if (!visible) {
            gtk_widget_hide(GTK_WIDGET(record->window.window()));
            return;
        }
        if (gtk_widget_get_visible(GTK_WIDGET(record->window.window()))) {
            ShowTopLevel(*record);
            return;
        }
        // A window's first showing is put behind what the window system queued meanwhile (its
        // content, its final size), so that it maps once, complete, at its size: a window
        // manager answers every change of a mapped window, and GTK draws only after the answer.
        // The display connects before the map.
        if (record->showQueued) return;
        record->showQueued = true;
        thread_.Post([this, window] {
            auto* record = Find(window);
            if (!record) return;
            record->showQueued = false;
            if (record->visible && record->window.get()) ShowTopLevel(*record);
        });
    });
}

void GtkPresenter::ShowTopLevel(Presented& record) {
    GtkWindow* gtkWindow = record.window.window();
    record.fitPending = true;
    Place(record);
    gtk_widget_show(GTK_WIDGET(gtkWindow));
    if (record.minimized)
        gtk_window_iconify(gtkWindow);
    else
        gtk_window_deiconify(gtkWindow);
    if (record.maximized)
        gtk_window_maximize(gtkWindow);
    else
        gtk_window_unmaximize(gtkWindow);
    Place(record);
}

void GtkPresenter::WindowTextChanged(HWND window, const std::wstring& text) {
    thread_.Post([this, window, text] {
        auto* record = Find(window);
        if (!record) return;
        record->text = text;
        ShowTitle(*record);
    });
}

void GtkPresenter::WindowStyleChanged(HWND window, DWORD style, DWORD exStyle) {
    thread_.Post([this, window, style] {
        auto* record = Find(window);
        if (!record) return;
        record->style = (record->style & WS_CHILD) | (style & ~WS_CHILD);
        // The style is the window's state: a maximized window that goes full screen loses
        // WS_MAXIMIZE with its caption, and has it back when it leaves.
        if (record->TopLevel()) {
            record->minimized = (style & WS_MINIMIZE) != 0;
            record->maximized = (style & WS_MAXIMIZE) != 0;
        }
        Place(*record);
    });
}

void GtkPresenter::WindowEnabled(HWND window, bool enabled) {
    thread_.Post([this, window, enabled] {
        auto* record = Find(window);
        if (!record) return;
        record->enabled = enabled;
        if (record->window.get()) {
            // A page over the window takes the keyboard: no guest's screen in it holds it on.
            for (auto& [handle, each] : windows_)
                if (each->screen && TopLevelOf(*each) == record) each->screen->AllowInput(enabled);
            gtk_widget_set_sensitive(record->window.get(), enabled);
            AllowTooltips(record->window.get(), enabled);
            if (!enabled) gtk_tooltip_trigger_tooltip_query(gtk_widget_get_display(record->window.get()));
        } else if (record->surface)
            gtk_widget_set_sensitive(record->surface, enabled);
    });
}

void GtkPresenter::FocusChanged(DWORD, HWND window) {
    if (!window) return;
    thread_.Post([this, window] {
        auto* record = Find(window);
        if (record && record->display)
            gtk_widget_grab_focus(record->screen ? record->screen->FocusWidget() : record->display);
    });
}

void GtkPresenter::ForegroundChanged(HWND window) {
    thread_.Post([this, window] {
        foreground_ = window;
        auto* record = Find(window);
        if (record && record->window.get() && record->visible) gtk_window_present(record->window.window());
    });
}

void GtkPresenter::FrameChanged(HWND window) {
    bool dark = DarkFrame(window);
    thread_.Post([this, window, dark] {
        auto* record = Find(window);
        if (!record) return;
        record->dark = dark;
        Place(*record);
    });
}

void GtkPresenter::WindowInvalidated(HWND window) {
    auto source = rdp::ScreenSourceOf(window);
    thread_.Post([this, window, source] {
        auto* record = Find(window);
        if (!record || !record->display) return;
        ShowScreen(*record, source);
        gtk_widget_queue_draw(record->display);
    });
}

void GtkPresenter::ColorSchemeChanged(bool dark) {
    thread_.Post([this, dark] {
        dark_ = dark;
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    });
}

}  // namespace platform::presenters::gtk
