// The display's menu on the basic session's screen, as a person opens and uses it: the keys
// that open it, the full-screen bar's button, a key combination sent to the guest (a VNC server
// of the test's own stands for it), a screenshot, and the keyboard shortcuts' window.
#include "GtkTestSupport.h"
#include "RecordingVncServer.h"

#include <algorithm>
#include <filesystem>

#include "platform/host/compute/ComputeHost.h"
#include "platform/testing/RdpTest.h"
#include "presenters/gtk/GuestScreenshot.h"
#include "window/MainWindowTestSupport.h"

namespace {

using namespace gtk_test;
using namespace window_test;
using Key = RecordingVncServer::Key;

// On the GTK thread: a shown top-level window of GTK's own (not the window system's) by name.
GtkWidget* ShownWindow(const char* name) {
    // Stays null when no window of that name is mapped, so callers can use the result to wait both
    // for a window to appear and for it to go.
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next)
        if (std::string(gtk_widget_get_name(GTK_WIDGET(item->data))) == name &&
            gtk_widget_get_mapped(GTK_WIDGET(item->data)))
            found = GTK_WIDGET(item->data);
    // Only the list belongs to the caller. The widgets in it stay GTK's, so the one returned must
    // not be freed or kept beyond the window's life.
    g_list_free(windows);
    return found;
}

// Every label's text under a widget, one a line, in the order shown.
void CollectLabels(GtkWidget* widget, std::string& text) {
    // A label adds its own text and a newline. Any other widget adds nothing itself and only
    // passes the call on to its children.
    if (GTK_IS_LABEL(widget)) text += std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\n";
    if (!GTK_IS_CONTAINER(widget)) return;
    // The children are gathered first and visited afterwards, because a grid's have to be sorted
    // in between.
    std::vector<GtkWidget*> children;
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer all) { static_cast<std::vector<GtkWidget*>*>(all)->push_back(child); },
        &children);
    // A grid need not hand out its children in the order of their cells. Sorting by row and then
    // column gives (0,0), (0,1), (1,0), so a shortcut's keys come directly before its meaning,
    // which the shortcuts test relies on.
    if (GTK_IS_GRID(widget)) {
        auto cell = [widget](GtkWidget* child) {
            gint top = 0, left = 0;
            gtk_container_child_get(GTK_CONTAINER(widget), child, "top-attach", &top, "left-attach", &left, nullptr);
            return std::pair(top, left);
        };
        std::stable_sort(children.begin(), children.end(), [&](auto* a, auto* b) { return cell(a) < cell(b); });
    }
    for (GtkWidget* child : children) CollectLabels(child, text);
}

// Every test starts with Show, which puts the basic session on a recording VNC server. The test
// then works the menu with simulated input on the GTK thread and looks at what the server received
// or what windows are shown.
class DisplayMenuScreen : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        UseRealDisplayControl();
    }
    // A test that stopped early may leave its menu open, so the menu is closed before the window
    // is torn down. The sockets registered for "Test" are cleared last, so the next test does not
    // find this one's server.
    void TearDown() override {
        OnGtk([] {
            if (GtkWidget* menu = ShownDisplayMenu()) gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
        });
        MainWindowTest::TearDown();
        platform::host::SetGuestScreenSockets("Test", {});
    }

    // The window on the screen, its basic session showing `server`, the display with the focus
    // (not holding the keyboard: key combinations go to the guest in full screen only, so that
    // the pointer over the picture does not make it take the keyboard).
    HWND Show(RecordingVncServer& server, const std::string& keyboard = R"({"RedirectKeyCombinations":false})") {
        // Registered before the window exists, as the screen connects on its own once the window
        // is shown. The name has to match the one in the configuration below.
        platform::host::SetGuestScreenSockets("Test", {server.Socket(), ""});
        WriteConfiguration(R"({"Kivotos":{"Type":"VirtualMachine","Version":1,"GuestType":"Linux","Name":"Test",
            "ProcessorCount":2,"MemorySize":1024,"Keyboard":)" +
                           keyboard + "}}");
        HWND created = CreateWindow();
        if (!created) return nullptr;
        ShowWindow(created, SW_SHOWNORMAL);
        // A failure here or in the wait for focus is recorded but does not stop the test. Null is
        // returned only when no window could be created.
        EXPECT_TRUE(PumpUntil([&] { return server.Serving(); })) << "the screen never connected";
        EXPECT_TRUE(WaitOnGtk(
            [&] {
                // Runs again and again until it succeeds: the VNC widget may not exist or be
                // mapped yet, and a focus asked for too early would not hold.
                GtkWindow* shown = ScreenEnvironment::Presenter().WindowOf(created);
                GtkWidget* display = shown ? OfType(GTK_WIDGET(shown), "VncDisplay") : nullptr;
                if (!display || !gtk_widget_get_mapped(display)) return false;
                gtk_widget_grab_focus(display);
                return gtk_widget_is_focus(display) != FALSE;
            },
            [&] { Pump(); }))
            << "the guest's screen never took the focus";
        return created;
    }

    // The key pressed and let go on the window as X tells it, with `state` held.
    void Press(HWND window, guint keyval, GdkModifierType state) {
        // Both halves of the key stroke go to the same point of the window, (40, 200) in its own
        // coordinates. The call fails the test if the window has no GDK window or either half
        // cannot be sent.
        EXPECT_TRUE(OnGtk([&] {
            GdkWindow* gdk = GdkOf(window);
            return gdk && gdk_test_simulate_key(gdk, 40, 200, keyval, state, GDK_KEY_PRESS) &&
                   gdk_test_simulate_key(gdk, 40, 200, keyval, state, GDK_KEY_RELEASE);
        }));
    }

    // Opened by the menu key, the menu's item chosen as a click on it does.
    void Choose(HWND window, const char* item) {
        // The ASSERTs in this helper end only the helper, not the test that called it. A menu that
        // never opened is thus reported here, and the caller's own checks still run.
        Press(window, GDK_KEY_Menu, GdkModifierType(0));
        ASSERT_TRUE(WaitOnGtk([] { return ShownDisplayMenu() != nullptr; }, [&] { Pump(); }))
            << "the menu never opened";
        ASSERT_TRUE(OnGtk([&] { return ChooseInDisplayMenu(item); })) << item;
        // Waiting for the menu to be gone keeps the next key or choice from landing in a menu that
        // is still closing.
        EXPECT_TRUE(WaitOnGtk([] { return ShownDisplayMenu() == nullptr; }, [&] { Pump(); })) << "the menu stayed open";
    }

    // Looks at the key alone, so a press or a release by itself is enough to count as seen.
    static bool GuestSawKey(const std::vector<Key>& keys, guint keysym) {
        return std::any_of(keys.begin(), keys.end(), [&](const Key& key) { return key.keysym == keysym; });
    }
};

// Both ways of opening the menu are tried on one connection, and each must stay between the person
// and the window.
TEST_F(DisplayMenuScreen, TheMenuKeyAndShiftF10OpenTheMenuAndNeitherReachesTheGuest) {
    RecordingVncServer server;
    HWND shown = Show(server);
    ASSERT_NE(shown, nullptr);
    struct Case {
        const char* what;
        guint keyval;
        GdkModifierType state;
    };
    const Case cases[] = {{"the menu key", GDK_KEY_Menu, GdkModifierType(0)},
                          {"Shift+F10", GDK_KEY_F10, GDK_SHIFT_MASK}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // Forgets what earlier cases sent, so a key found at the end belongs to this case.
        server.ClearKeys();
        Press(shown, each.keyval, each.state);
        ASSERT_TRUE(WaitOnGtk([] { return ShownDisplayMenu() != nullptr; }, [&] { Pump(); }))
            << "the menu never opened";
        // Its three entries, all there for a guest's screen.
        EXPECT_TRUE(OnGtk([] {
            GtkWidget* menu = ShownDisplayMenu();
            // An entry must be present and usable. One that is greyed out fails just as a missing
            // one does.
            for (const char* name : {"DisplayMenuSendKeys", "DisplayMenuScreenshot", "DisplayMenuShortcuts"})
                if (!Named(menu, name) || !gtk_widget_is_sensitive(Named(menu, name))) return false;
            return true;
        }));
        if (each.keyval == GDK_KEY_Menu) {
            // As a person sees it: the Send keys submenu open beside it.
            OnGtk([] {
                GtkWidget* menu = ShownDisplayMenu();
                gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), Named(menu, "DisplayMenuSendKeys"));
            });
            // The submenu is mapped some time after its item is selected, and the picture is taken
            // only after that wait. The result is not checked, since this step serves the picture
            // alone.
            WaitOnGtk([] {
                GtkWidget* keys = gtk_menu_item_get_submenu(
                    GTK_MENU_ITEM(Named(ShownDisplayMenu(), "DisplayMenuSendKeys")));
                return keys && gtk_widget_get_mapped(keys);
            });
            CaptureScreenAround(shown, "display-menu");
        }
        OnGtk([] { gtk_menu_shell_deactivate(GTK_MENU_SHELL(ShownDisplayMenu())); });
        EXPECT_TRUE(WaitOnGtk([] { return ShownDisplayMenu() == nullptr; }, [&] { Pump(); }));
        // That a key did not arrive cannot be waited for, so messages are pumped for another 200
        // ms. A key wrongly passed on has that time to reach the server before the list is read.
        auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < settle) Pump();
        EXPECT_FALSE(GuestSawKey(server.Keys(), each.keyval)) << "the key reached the guest";
    }
}

// The server's record is compared as a whole, so a missing, extra or misplaced event fails the
// case.
TEST_F(DisplayMenuScreen, SendKeysGivesTheGuestEachCombinationPressedInOrderAndReleasedInReverse) {
    RecordingVncServer server;
    HWND shown = Show(server);
    ASSERT_NE(shown, nullptr);
    struct Case {
        const char* item;
        std::vector<guint> keys;
    };
    // These are samples from the submenu, told apart by the number at the end of the name. In the
    // two function key rows that number is one above the key's: 4 sends F3 and 13 sends F12. The
    // last row is a single key without modifiers.
    const Case cases[] = {
        {"DisplayMenuSendKeys0", {GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_Delete}},
        {"DisplayMenuSendKeys1", {GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_BackSpace}},
        {"DisplayMenuSendKeys4", {GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_F3}},
        {"DisplayMenuSendKeys13", {GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_F12}},
        {"DisplayMenuSendKeys14", {GDK_KEY_Print}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.item);
        server.ClearKeys();
        Choose(shown, each.item);
        // Presses in the order listed, then releases backwards. For Ctrl+Alt+Delete that is Ctrl,
        // Alt and Delete down, then Delete, Alt and Ctrl up, six events in all.
        std::vector<Key> expected;
        for (guint key : each.keys) expected.push_back({true, key});
        for (auto key = each.keys.rbegin(); key != each.keys.rend(); ++key) expected.push_back({false, *key});
        // The wait ends as soon as enough events are there. The comparison after it looks at all
        // of them, so surplus ones already received fail it too.
        EXPECT_TRUE(PumpUntil([&] { return server.Keys().size() >= expected.size(); }));
        EXPECT_EQ(server.Keys(), expected);
    }
}

// Goes the whole way a person would: the menu entry, the file chooser with its offered name and
// folder, the saved file and the picture's size.
TEST_F(DisplayMenuScreen, AScreenshotIsAPngOfTheGuestsScreenAtItsOwnSizeNamedForTheMachine) {
    RecordingVncServer server;
    HWND shown = Show(server);
    ASSERT_NE(shown, nullptr);
    Choose(shown, "DisplayMenuScreenshot");
    ASSERT_TRUE(WaitOnGtk([] { return ShownFileChooserDialog() != nullptr; }, [&] { Pump(); })) << "no file chooser";
    // Both strings are the caller's to free and either may be null, so they are copied into
    // std::string on the GTK thread before being let go.
    auto [name, folder] = OnGtk([] {
        GtkFileChooser* chooser = ShownFileChooserDialog();
        gchar* current = gtk_file_chooser_get_current_name(chooser);
        gchar* where = gtk_file_chooser_get_current_folder(chooser);
        std::pair<std::string, std::string> seen{current ? current : "", where ? where : ""};
        g_free(current);
        g_free(where);
        return seen;
    });
    // Only the machine's name with its space and the ending are fixed. What stands between them
    // may vary from one shot to the next.
    EXPECT_TRUE(name.rfind("Test ", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".png") << name;
    EXPECT_EQ(std::filesystem::path(folder), platform::presenters::gtk::PicturesFolder());
    // Saved elsewhere than the person's own pictures, under the name it offered.
    auto saved = std::filesystem::temp_directory_path() / ("kivotos-shot-" + std::to_string(::getpid()));
    // The folder's name holds the process id, so test processes running side by side do not write
    // into each other's folder.
    std::filesystem::create_directories(saved);
    OnGtk([&] {
        GtkFileChooser* chooser = ShownFileChooserDialog();
        gtk_file_chooser_set_current_folder(chooser, saved.c_str());
        gtk_file_chooser_set_current_name(chooser, name.c_str());
        // Answers the dialog as its accept button would, after folder and name have been set.
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    });
    auto path = saved / name;
    // Saving happens after the dialog's answer, so the file is waited for while messages are
    // pumped.
    EXPECT_TRUE(PumpUntil([&] { return std::filesystem::exists(path); })) << path;
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(picture, nullptr) << (error ? error->message : "");
    // The picture must have the size of the server's screen, not that of the widget, which may
    // show the guest scaled to the window.
    EXPECT_EQ(gdk_pixbuf_get_width(picture), RecordingVncServer::Width);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), RecordingVncServer::Height);
    g_object_unref(picture);
    // Nothing left beside it but the picture.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saved), {}), 1);
    std::filesystem::remove_all(saved);
}

// The window must show the keys this machine is configured with, so the configuration sets several
// of them and the text is searched for each.
TEST_F(DisplayMenuScreen, TheShortcutsWindowListsTheConfiguredHotkeys) {
    RecordingVncServer server;
    // The hotkeys are given as key codes, and the window has to turn them into names: 81 becomes
    // Q, 87 becomes W, 70 becomes F, 84 becomes T and 46 becomes Delete. Ctrl+Alt+Home, also
    // expected below, is not set here.
    HWND shown = Show(
        server,
        R"({"RedirectKeyCombinations":false,"FocusReleaseLeftHotkey":81,"FocusReleaseRightHotkey":87,"CtrlAltDelHotkey":46,
        "FullScreenHotkey":70,"AltTabHotkey":84})");
    ASSERT_NE(shown, nullptr);
    Choose(shown, "DisplayMenuShortcuts");
    ASSERT_TRUE(WaitOnGtk([] { return ShownWindow("KeyboardShortcuts") != nullptr; }, [&] { Pump(); }));
    std::string text = OnGtk([] {
        std::string all;
        CollectLabels(ShownWindow("KeyboardShortcuts"), all);
        return all;
    });
    // Each text joins a shortcut and its meaning across the line break, so keys listed beside the
    // wrong description do not match.
    for (const char* line : {"Ctrl+Alt+Q or Ctrl+Alt+W\nRelease the keyboard and the pointer\n",
                             "Ctrl+Alt+F\nFull screen on or off\n", "Ctrl+Alt+Delete\nSend Ctrl+Alt+Del to the guest\n",
                             "Ctrl+Alt+T\nSend Alt+Tab to the guest\n", "Ctrl+Alt+Home\nSend Ctrl+Esc to the guest\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
    EXPECT_EQ(OnGtk([&] { return std::string(gtk_window_get_title(GTK_WINDOW(ShownWindow("KeyboardShortcuts")))); }),
              "Keyboard shortcuts");
    CaptureScreenAround(shown, "keyboard-shortcuts");
    // Escape closes it, as any dialog.
    OnGtk([] {
        GtkWidget* dialog = ShownWindow("KeyboardShortcuts");
        // The key goes to the dialog's own window rather than the machine's, and the press alone
        // is expected to close it.
        gdk_test_simulate_key(gtk_widget_get_window(dialog), 10, 10, GDK_KEY_Escape, GdkModifierType(0), GDK_KEY_PRESS);
    });
    EXPECT_TRUE(WaitOnGtk([] { return ShownWindow("KeyboardShortcuts") == nullptr; }, [&] { Pump(); }));
}

// The bar exists only in full screen, so the test enters it first and then opens the menu by a
// click instead of a key.
TEST_F(DisplayMenuScreen, TheFullScreenBarsButtonOpensTheMenuBelowIt) {
    RecordingVncServer server;
    HWND shown = Show(server);
    ASSERT_NE(shown, nullptr);
    PostMessageW(shown, WM_COMMAND, MainWindowCommands::FullScreenCommand, 0);
    // The button is looked up anew on each try, because the bar is built and mapped only some time
    // after the command is posted.
    ASSERT_TRUE(WaitOnGtk(
        [&] {
            GtkWidget* button = ElementWidget(shown, "ConnectionBarMenu");
            return button && gtk_widget_get_mapped(button);
        },
        [&] { Pump(); }))
        << "no menu button on the bar";
    OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(shown, "ConnectionBarMenu"))); });
    ASSERT_TRUE(WaitOnGtk([] { return ShownDisplayMenu() != nullptr; }, [&] { Pump(); })) << "the menu never opened";
    // Both heights are measured from the top of the screen. A GTK button draws in its parent's
    // window, so its allocation is added to that window's origin: an origin of 0, an offset of 4
    // and a height of 30 give a lower edge of 34.
    auto [buttonBottom, menuTop] = OnGtk([&] {
        GtkWidget* button = ElementWidget(shown, "ConnectionBarMenu");
        gint x = 0, y = 0, menuX = 0, menuY = 0;
        gdk_window_get_origin(gtk_widget_get_window(button), &x, &y);
        GtkAllocation allocation;
        gtk_widget_get_allocation(button, &allocation);
        gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(ShownDisplayMenu())), &menuX, &menuY);
        return std::pair(y + allocation.y + allocation.height, menuY);
    });
    // The menu may overlap the button by 2 pixels or start up to 24 below it, which leaves room
    // for borders and shadows. With the lower edge at 34, a top from 32 to 58 passes.
    EXPECT_GE(menuTop, buttonBottom - 2);
    EXPECT_LE(menuTop, buttonBottom + 24);
    // Chosen from there, its entries work as from the keys.
    OnGtk([] {
        // The entry is activated directly in the submenu, without opening it on the screen first.
        GtkWidget* keys = gtk_menu_item_get_submenu(GTK_MENU_ITEM(Named(ShownDisplayMenu(), "DisplayMenuSendKeys")));
        gtk_menu_shell_activate_item(GTK_MENU_SHELL(keys), Named(keys, "DisplayMenuSendKeys0"), TRUE);
    });
    // Six events are the three presses and three releases of Ctrl+Alt+Delete. Their order is
    // checked in the send keys test, so finding Delete among them is enough here.
    EXPECT_TRUE(PumpUntil([&] { return server.Keys().size() >= 6; }));
    EXPECT_TRUE(GuestSawKey(server.Keys(), GDK_KEY_Delete));
}

}  // namespace
