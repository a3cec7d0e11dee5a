// The keyboard's hotkeys on the basic session's screen, as a person types them: what reaches
// the guest (a VNC server of the test's own stands for it).
#include "GtkTestSupport.h"
#include "RecordingVncServer.h"

#include <algorithm>

#include "platform/host/compute/ComputeHost.h"
#include "platform/testing/RdpTest.h"
#include "window/MainWindowTestSupport.h"

namespace {

using namespace gtk_test;
using namespace window_test;
using Key = RecordingVncServer::Key;

class SessionKeysScreen : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        UseRealDisplayControl();
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        platform::host::SetGuestScreenSockets("Test", {});
    }

    // The window on the screen, its basic session showing `server`, the display holding the keyboard.
    HWND Show(RecordingVncServer& server, const std::string& keyboard) {
        platform::host::SetGuestScreenSockets("Test", {server.Socket(), ""});
        WriteConfiguration(R"({"Kivotos":{"Type":"VirtualMachine","Version":1,"GuestType":"Linux","Name":"Test",
            "ProcessorCount":2,"MemorySize":1024,"Keyboard":)" +
                           keyboard + "}}");
        HWND created = CreateWindow();
        if (!created) return nullptr;
        ShowWindow(created, SW_SHOWNORMAL);
        EXPECT_TRUE(PumpUntil([&] { return server.Serving(); })) << "the screen never connected";
        // The keyboard goes to the display as a click on it gives it.
        EXPECT_TRUE(WaitOnGtk(
            [&] {
                GtkWindow* shown = ScreenEnvironment::Presenter().WindowOf(created);
                GtkWidget* display = shown ? OfType(GTK_WIDGET(shown), "VncDisplay") : nullptr;
                if (!display || !gtk_widget_get_mapped(display)) return false;
                gtk_widget_grab_focus(display);
                return gtk_widget_is_focus(display) != FALSE;
            },
            [&] { Pump(); }))
            << "the guest's screen never took the keyboard";
        return created;
    }

    // Types the key with Ctrl+Alt held (as X tells it: the key, with the modifiers' state) and
    // gives back what the guest saw once it has seen `count` key events.
    std::vector<Key> Type(HWND window, RecordingVncServer& server, guint keyval, std::size_t count) {
        server.ClearKeys();
        EXPECT_TRUE(OnGtk([&] {
            GdkWindow* gdk = GdkOf(window);
            auto modifiers = GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK);
            return gdk && gdk_test_simulate_key(gdk, 40, 200, keyval, modifiers, GDK_KEY_PRESS) &&
                   gdk_test_simulate_key(gdk, 40, 200, keyval, modifiers, GDK_KEY_RELEASE);
        }));
        PumpUntil([&] { return server.Keys().size() >= count; });
        // Whatever else would come, comes at once after.
        auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < settle) Pump();
        return server.Keys();
    }
};

// The guest sees the held modifiers it must not add lifted (in any order), then the
// combination pressed in order and released in reverse, and never the hotkey itself pressed.
void ExpectCombination(const std::vector<Key>& seen, std::vector<guint> lifted, const std::vector<guint>& combination,
                       guint hotkey) {
    std::vector<Key> expected;
    for (guint key : combination) expected.push_back({true, key});
    for (auto key = combination.rbegin(); key != combination.rend(); ++key) expected.push_back({false, *key});
    ASSERT_GE(seen.size(), lifted.size() + expected.size()) << "saw " << seen.size() << " key events";
    std::vector<guint> liftedSeen;
    for (std::size_t i = 0; i < lifted.size(); ++i) {
        EXPECT_FALSE(seen[i].down);
        liftedSeen.push_back(seen[i].keysym);
    }
    std::sort(lifted.begin(), lifted.end());
    std::sort(liftedSeen.begin(), liftedSeen.end());
    EXPECT_EQ(liftedSeen, lifted);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), seen.begin() + static_cast<long>(lifted.size())));
    for (const auto& key : seen)
        EXPECT_FALSE(key.down && key.keysym == hotkey) << "the hotkey itself reached the guest";
}

TEST_F(SessionKeysScreen, EachHotkeySendsItsKeyCombinationToTheGuest) {
    RecordingVncServer server;
    // Two hotkeys moved from their defaults: the settings choose the keys.
    HWND shown = Show(server, R"({"AltTabHotkey":84,"CtrlEscHotkey":69})");
    ASSERT_NE(shown, nullptr);
    const std::vector<guint> alt{GDK_KEY_Alt_L, GDK_KEY_Alt_R}, control{GDK_KEY_Control_L, GDK_KEY_Control_R};
    struct Case {
        const char* what;
        guint hotkey;
        std::vector<guint> lifted, combination;
    };
    const std::vector<Case> cases = {
        {"Ctrl+Alt+E: Ctrl+Esc", GDK_KEY_e, alt, {GDK_KEY_Control_L, GDK_KEY_Escape}},
        {"Ctrl+Alt+Insert: Alt+Esc", GDK_KEY_Insert, control, {GDK_KEY_Alt_L, GDK_KEY_Escape}},
        {"Ctrl+Alt+T: Alt+Tab", GDK_KEY_t, control, {GDK_KEY_Alt_L, GDK_KEY_Tab}},
        {"Ctrl+Alt+Page Down: Alt+Shift+Tab",
         GDK_KEY_Page_Down,
         control,
         {GDK_KEY_Alt_L, GDK_KEY_Shift_L, GDK_KEY_Tab}},
        {"Ctrl+Alt+Delete: Alt+Space", GDK_KEY_Delete, control, {GDK_KEY_Alt_L, GDK_KEY_space}},
        {"Ctrl+Alt+End: Ctrl+Alt+Del", GDK_KEY_End, {}, {GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_Delete}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        auto seen = Type(shown, server, each.hotkey, each.lifted.size() + each.combination.size() * 2);
        ExpectCombination(seen, each.lifted, each.combination, each.hotkey);
    }
    // A key that is no hotkey goes to the guest as typed; the old Alt+Tab key is free again.
    auto seen = Type(shown, server, GDK_KEY_Page_Up, 2);
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen.front(), (Key{true, GDK_KEY_Page_Up}));
}

}  // namespace
