// The keyboard's hotkeys typed on a real guest's screen, in both sessions: the keys QEMU gives
// the machine (its trace of input events) are the key combination each hotkey stands for.
#include "GtkTestSupport.h"
#include "TestGuest.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "platform/host/compute/ComputeHost.h"
#include "platform/testing/RdpTest.h"
#include "rdp/ScreenSource.h"
#include "window/MainWindowTestSupport.h"

namespace {

using namespace gtk_test;
using namespace window_test;

struct KeyEvent {
    std::string qcode;
    bool down;
};

// The keys the machine has been given since `from` (a place in QEMU's log).
std::vector<KeyEvent> KeysGiven(const std::string& log, std::size_t from, std::size_t* end = nullptr) {
    std::ifstream file(log, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(file), {});
    if (end) *end = text.size();
    std::vector<KeyEvent> keys;
    static const std::regex line(R"(input_event_key_qcode con -?\d+, key qcode (\S+), down (\d))");
    if (from > text.size()) return keys;
    for (std::sregex_iterator match(text.begin() + static_cast<long>(from), text.end(), line), last; match != last;
         ++match)
        keys.push_back({(*match)[1], (*match)[2] == "1"});
    return keys;
}

class GuestKeysScreen : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        UseRealDisplayControl();
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        platform::host::SetGuestScreenSockets("Test", {});
    }

    // Gives the keyboard to the session's display (of GObject type `type`), as a click on it does.
    void Focus(HWND shown, const std::string& type) {
        EXPECT_TRUE(WaitOnGtk(
            [&] {
                GtkWindow* window = ScreenEnvironment::Presenter().WindowOf(shown);
                GtkWidget* display = window ? OfType(GTK_WIDGET(window), type) : nullptr;
                if (!display || !gtk_widget_get_mapped(display)) return false;
                gtk_widget_grab_focus(display);
                return gtk_widget_is_focus(display) != FALSE;
            },
            [&] { Pump(); }, std::chrono::seconds(30)))
            << type << " never took the keyboard";
    }

    // Until the session carries keys to the machine (its input channel connects a little after
    // the picture), Shift is typed, which the machine makes nothing of.
    bool WaitUntilKeysArrive(const std::string& log, HWND shown) {
        std::size_t from = 0;
        KeysGiven(log, 0, &from);
        return PumpUntil([&] {
            OnGtk([&] {
                GdkWindow* gdk = GdkOf(shown);
                if (!gdk) return;
                gdk_test_simulate_key(gdk, 40, 200, GDK_KEY_Shift_L, GdkModifierType(0), GDK_KEY_PRESS);
                gdk_test_simulate_key(gdk, 40, 200, GDK_KEY_Shift_L, GDK_SHIFT_MASK, GDK_KEY_RELEASE);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto keys = KeysGiven(log, from);
            return !keys.empty() && !keys.back().down;
        });
    }

    // Ctrl and Alt held, the key typed, all let go, as a person does it.
    void TypeWithCtrlAlt(HWND shown, guint keyval) {
        EXPECT_TRUE(OnGtk([&] {
            GdkWindow* gdk = GdkOf(shown);
            auto control = GDK_CONTROL_MASK, both = GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK);
            auto key = [&](guint value, GdkModifierType state, GdkEventType type) {
                return gdk_test_simulate_key(gdk, 40, 200, value, state, type) != FALSE;
            };
            return gdk && key(GDK_KEY_Control_L, GdkModifierType(0), GDK_KEY_PRESS) &&
                   key(GDK_KEY_Alt_L, control, GDK_KEY_PRESS) && key(keyval, both, GDK_KEY_PRESS) &&
                   key(keyval, both, GDK_KEY_RELEASE) && key(GDK_KEY_Alt_L, both, GDK_KEY_RELEASE) &&
                   key(GDK_KEY_Control_L, control, GDK_KEY_RELEASE);
        }));
    }

    // The guest held exactly `combination` when its last key went down, never saw the hotkey's
    // own key, and holds nothing once the person has let go.
    void ExpectTyped(const std::string& log, HWND shown, guint keyval, const std::string& hotkeyQcode,
                     const std::vector<std::string>& combination) {
        std::size_t from = 0;
        KeysGiven(log, 0, &from);
        TypeWithCtrlAlt(shown, keyval);
        std::set<std::string> held, heldAtLast;
        bool reached = false, hotkeySeen = false;
        PumpUntil([&] {
            held.clear();
            reached = hotkeySeen = false;
            auto keys = KeysGiven(log, from);
            for (const auto& key : keys) {
                if (key.down)
                    held.insert(key.qcode);
                else
                    held.erase(key.qcode);
                if (key.down && key.qcode == hotkeyQcode) hotkeySeen = true;
                if (key.down && key.qcode == combination.back() && !reached) {
                    reached = true;
                    heldAtLast = held;
                }
            }
            // Done once the guest has been given its keys and the person's let-go.
            return reached && held.empty() && !keys.empty() && !keys.back().down && keys.back().qcode == "ctrl";
        });
        std::string given;
        for (const auto& key : KeysGiven(log, from)) given += key.qcode + (key.down ? "+ " : "- ");
        EXPECT_TRUE(reached) << "the guest never got " << combination.back() << "; it got " << given;
        EXPECT_EQ(heldAtLast, std::set<std::string>(combination.begin(), combination.end()));
        EXPECT_FALSE(hotkeySeen) << "the hotkey's own key reached the guest";
        EXPECT_TRUE(held.empty()) << "keys left held in the guest";
    }
};

struct Case {
    const char* what;
    guint keyval;
    const char* hotkey;  // its QEMU name
    std::vector<std::string> combination;
};
const std::vector<Case> Hotkeys = {
    {"Ctrl+Alt+Home: Ctrl+Esc", GDK_KEY_Home, "home", {"ctrl", "esc"}},
    {"Ctrl+Alt+Insert: Alt+Esc", GDK_KEY_Insert, "insert", {"alt", "esc"}},
    {"Ctrl+Alt+Page Up: Alt+Tab", GDK_KEY_Page_Up, "pgup", {"alt", "tab"}},
    {"Ctrl+Alt+Page Down: Alt+Shift+Tab", GDK_KEY_Page_Down, "pgdn", {"alt", "shift", "tab"}},
    {"Ctrl+Alt+Delete: Alt+Space", GDK_KEY_Delete, "delete", {"alt", "spc"}},
    {"Ctrl+Alt+End: Ctrl+Alt+Del", GDK_KEY_End, "end", {"ctrl", "alt", "delete"}},
};

TEST_F(GuestKeysScreen, EachHotkeyGivesTheGuestItsKeyCombinationInBothSessions) {
    TestGuest guest;
    ASSERT_TRUE(guest.Ready()) << "the test guest did not boot";
    platform::host::SetGuestScreenSockets("Test", {guest.VncSocket(), guest.SpiceSocket()});
    WriteConfiguration(MinimalConfiguration);
    HWND shown = CreateWindow();
    ASSERT_NE(shown, nullptr);
    ShowWindow(shown, SW_SHOWNORMAL);

    Focus(shown, "VncDisplay");
    ASSERT_TRUE(WaitUntilKeysArrive(guest.Log(), shown)) << "the basic session never carried a key";
    for (const auto& each : Hotkeys) {
        SCOPED_TRACE(std::string("basic session, ") + each.what);
        ExpectTyped(guest.Log(), shown, each.keyval, each.hotkey, each.combination);
    }

    PostMessageW(shown, WM_COMMAND, MainWindowCommands::EnhancedSessionCommand, 0);
    ASSERT_TRUE(PumpUntil([&] {
        HWND control = window->DisplayWindow ? GetWindow(window->DisplayWindow, GW_CHILD) : nullptr;
        auto source = control ? platform::rdp::ScreenSourceOf(control) : std::nullopt;
        return source && source->Enhanced;
    }));
    Focus(shown, "SpiceDisplay");
    ASSERT_TRUE(WaitUntilKeysArrive(guest.Log(), shown)) << "the enhanced session never carried a key";
    for (const auto& each : Hotkeys) {
        SCOPED_TRACE(std::string("enhanced session, ") + each.what);
        ExpectTyped(guest.Log(), shown, each.keyval, each.hotkey, each.combination);
    }
}

// Whether the session's display holds the keyboard (X grabs it for the display) with the pointer
// on the guest's screen: what sends key combinations such as Alt+Tab to the guest rather than
// to the desktop.
TEST_F(GuestKeysScreen, KeyCombinationsGoToTheGuestAsTheHookModeSaysInBothSessions) {
    // Without a window manager no window is ever given the keyboard's focus, so none grabs it.
    if (!ScreenEnvironment::Managed()) GTEST_SKIP() << "needs a window manager";
    TestGuest guest;
    ASSERT_TRUE(guest.Ready()) << "the test guest did not boot";
    platform::host::SetGuestScreenSockets("Test", {guest.VncSocket(), guest.SpiceSocket()});
    for (bool always : {true, false}) {
        SCOPED_TRACE(always ? "hook mode 1" : "hook mode 2");
        WriteConfiguration(
            std::string(R"({"Kivotos":{"Type":"VirtualMachine","Version":1,"GuestType":"Linux","Name":"Test",
            "ProcessorCount":2,"MemorySize":1024,"Keyboard":{"RedirectKeyCombinations":)") +
            (always ? "true" : "false") + "}}}");
        HWND shown = CreateWindow();
        ASSERT_NE(shown, nullptr);
        ShowWindow(shown, SW_SHOWNORMAL);
        auto pointerAt = [&](const char* type) {
            OnGtk([&] {
                GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
                int x = 2, y = 2;
                GtkWidget* display = type ? OfType(GTK_WIDGET(ScreenEnvironment::Presenter().WindowOf(shown)), type)
                                          : nullptr;
                if (display) {
                    gdk_window_get_origin(gtk_widget_get_window(display), &x, &y);
                    GtkAllocation area;
                    gtk_widget_get_allocation(display, &area);
                    x += area.x + area.width / 2;
                    y += area.y + area.height / 2;
                }
                gdk_device_warp(gdk_seat_get_pointer(seat), gdk_screen_get_default(), x, y);
            });
        };
        auto keyboardHeld = [&](const char* type, bool expected) {
            pointerAt(nullptr);
            pointerAt(type);
            return WaitOnGtk(
                [&] {
                    GdkDisplay* display = gdk_display_get_default();
                    bool held = gdk_display_device_is_grabbed(display, gdk_seat_get_keyboard(
                                                                           gdk_display_get_default_seat(display)));
                    return held == expected;
                },
                [&] { Pump(); }, std::chrono::seconds(3));
        };
        auto fullScreen = [&] {
            PostMessageW(shown, WM_COMMAND, MainWindowCommands::FullScreenCommand, 0);
            EXPECT_TRUE(PumpUntil([&] { return window->ToolbarHeight == 0; }));
        };

        // The bar's restore button, as a person leaves full screen.
        auto restore = [&] {
            EXPECT_TRUE(WaitOnGtk(
                [&] {
                    GtkWidget* button = ElementWidget(shown, "ConnectionBarRestore");
                    if (!button || !gtk_widget_get_mapped(button)) return false;
                    gtk_button_clicked(GTK_BUTTON(button));
                    return true;
                },
                [&] { Pump(); }));
            EXPECT_TRUE(PumpUntil([&] { return window->ToolbarHeight != 0; }));
        };

        Focus(shown, "VncDisplay");
        ASSERT_TRUE(WaitUntilKeysArrive(guest.Log(), shown)) << "the basic session never carried a key";
        EXPECT_TRUE(keyboardHeld("VncDisplay", always)) << "basic session, windowed";
        fullScreen();
        Focus(shown, "VncDisplay");
        EXPECT_TRUE(keyboardHeld("VncDisplay", true)) << "basic session, full screen";
        restore();

        PostMessageW(shown, WM_COMMAND, MainWindowCommands::EnhancedSessionCommand, 0);
        ASSERT_TRUE(PumpUntil([&] {
            HWND control = window->DisplayWindow ? GetWindow(window->DisplayWindow, GW_CHILD) : nullptr;
            auto source = control ? platform::rdp::ScreenSourceOf(control) : std::nullopt;
            return source && source->Enhanced;
        }));
        Focus(shown, "SpiceDisplay");
        ASSERT_TRUE(WaitUntilKeysArrive(guest.Log(), shown)) << "the enhanced session never carried a key";
        EXPECT_TRUE(keyboardHeld("SpiceDisplay", always)) << "enhanced session, windowed";
        fullScreen();
        Focus(shown, "SpiceDisplay");
        EXPECT_TRUE(keyboardHeld("SpiceDisplay", true)) << "enhanced session, full screen";
        restore();
        DestroyWindow(shown);
        Pump();
        window.reset();
    }
}

// The display's menu in both sessions: Send keys gives the machine the combination, and the
// screenshot is the guest's screen at the guest's own size.
TEST_F(GuestKeysScreen, TheDisplaysMenuSendsKeysAndTakesTheGuestsPictureInBothSessions) {
    TestGuest guest;
    ASSERT_TRUE(guest.Ready()) << "the test guest did not boot";
    platform::host::SetGuestScreenSockets("Test", {guest.VncSocket(), guest.SpiceSocket()});
    // Key combinations to the guest in full screen only: the pointer over the picture does not
    // make it take the keyboard, which keeps the menu key for the menu.
    WriteConfiguration(R"({"Kivotos":{"Type":"VirtualMachine","Version":1,"GuestType":"Linux","Name":"Test",
        "ProcessorCount":2,"MemorySize":1024,"Keyboard":{"RedirectKeyCombinations":false}}})");
    HWND shown = CreateWindow();
    ASSERT_NE(shown, nullptr);
    ShowWindow(shown, SW_SHOWNORMAL);
    auto folder = std::filesystem::temp_directory_path() / ("kivotos-shots-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::pair<int, int> guestSize;
    for (bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced ? "enhanced session" : "basic session");
        if (enhanced) {
            PostMessageW(shown, WM_COMMAND, MainWindowCommands::EnhancedSessionCommand, 0);
            ASSERT_TRUE(PumpUntil([&] {
                HWND control = window->DisplayWindow ? GetWindow(window->DisplayWindow, GW_CHILD) : nullptr;
                auto source = control ? platform::rdp::ScreenSourceOf(control) : std::nullopt;
                return source && source->Enhanced;
            }));
        }
        Focus(shown, enhanced ? "SpiceDisplay" : "VncDisplay");
        ASSERT_TRUE(WaitUntilKeysArrive(guest.Log(), shown)) << "the session never carried a key";
        auto open = [&] {
            OnGtk([&] {
                if (GdkWindow* gdk = GdkOf(shown)) {
                    gdk_test_simulate_key(gdk, 40, 200, GDK_KEY_Menu, GdkModifierType(0), GDK_KEY_PRESS);
                    gdk_test_simulate_key(gdk, 40, 200, GDK_KEY_Menu, GdkModifierType(0), GDK_KEY_RELEASE);
                }
            });
            return WaitOnGtk([] { return ShownDisplayMenu() != nullptr; }, [&] { Pump(); });
        };

        std::size_t from = 0;
        KeysGiven(guest.Log(), 0, &from);
        ASSERT_TRUE(open()) << "the menu never opened";
        ASSERT_TRUE(OnGtk([] { return ChooseInDisplayMenu("DisplayMenuSendKeys2"); }));  // Ctrl+Alt+F1
        std::string given;
        EXPECT_TRUE(PumpUntil([&] {
            given.clear();
            for (const auto& key : KeysGiven(guest.Log(), from)) given += key.qcode + (key.down ? "+ " : "- ");
            return given.find("ctrl- ") != std::string::npos;
        }));
        EXPECT_EQ(given, "ctrl+ alt+ f1+ f1- alt- ctrl- ");

        ASSERT_TRUE(open()) << "the menu never opened";
        ASSERT_TRUE(OnGtk([] { return ChooseInDisplayMenu("DisplayMenuScreenshot"); }));
        ASSERT_TRUE(WaitOnGtk([] { return ShownFileChooserDialog() != nullptr; }, [&] { Pump(); }));
        std::string name = OnGtk([&] { return AcceptFileChooserIn(folder); });
        auto path = folder / name;
        ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(path); })) << path;
        auto source = platform::rdp::ScreenSourceOf(GetWindow(window->DisplayWindow, GW_CHILD));
        ASSERT_TRUE(source);
        GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
        ASSERT_NE(picture, nullptr);
        // The guest has no agent to follow the window: in both sessions its picture keeps the
        // size the basic session's screen reports, whatever size the enhanced session asks for
        // at a scaled screen.
        if (!enhanced) guestSize = {source->Width, source->Height};
        EXPECT_EQ(gdk_pixbuf_get_width(picture), guestSize.first);
        EXPECT_EQ(gdk_pixbuf_get_height(picture), guestSize.second);
        g_object_unref(picture);
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
