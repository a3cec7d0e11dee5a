// The full-screen connection bar of an enhanced session tells which of the redirections the
// machine's settings ask for this computer cannot offer.
#include "GtkTestSupport.h"

#include "platform/host/compute/ComputeHost.h"
#include "platform/testing/RdpTest.h"
#include "rdp/ScreenSource.h"
#include "window/MainWindowTestSupport.h"

namespace {

using namespace gtk_test;
using namespace window_test;

// Each case needs the real display control, since the test reads the control's screen source and
// the bar drawn over it. It is chosen after the base SetUp and before any window is made.
class ConnectionBarNotice : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        UseRealDisplayControl();
    }
};

// Every case takes a new window through the whole path: configuration written, enhanced session
// chosen, full screen entered, tooltip read.
TEST_F(ConnectionBarNotice, TheBarsTooltipListsWhatThisComputerCannotOfferAndNothingElse) {
    struct Case {
        const char* what;
        const char* session;  // the configuration's "EnhancedSession"
        const char* tooltip;  // null: none
    };
    const Case cases[] = {
        {"printers and serial ports asked for", R"({"RedirectPrinters":true,"RedirectPorts":true})",
         "Not available on this computer: printers, serial ports"},
        {"nothing this computer lacks asked for", R"({"RedirectDrives":true})", nullptr},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // The machine's settings are the same in each case but for the EnhancedSession object,
        // which is spliced in as raw JSON and so must be a complete object.
        WriteConfiguration(R"({"Kivotos":{"Type":"VirtualMachine","Version":1,"GuestType":"Linux","Name":"Test",
            "ProcessorCount":2,"MemorySize":1024,"EnhancedSession":)" +
                           std::string(each.session) + "}}");
        HWND shown = CreateWindow();
        ASSERT_NE(shown, nullptr);
        ShowWindow(shown, SW_SHOWNORMAL);
        PostMessageW(shown, WM_COMMAND, MainWindowCommands::EnhancedSessionCommand, 0);
        // The display window and its child control appear only as messages are pumped, so each
        // step may still be null here. Full screen is asked for once the control's source is the
        // enhanced one, so the bar belongs to that session.
        ASSERT_TRUE(PumpUntil([&] {
            HWND control = window->DisplayWindow ? GetWindow(window->DisplayWindow, GW_CHILD) : nullptr;
            auto source = control ? platform::rdp::ScreenSourceOf(control) : std::nullopt;
            return source && source->Enhanced;
        }));
        PostMessageW(shown, WM_COMMAND, MainWindowCommands::FullScreenCommand, 0);
        // The first function looks at the widgets on the GTK thread, while the second keeps the
        // window's messages moving.
        ASSERT_TRUE(WaitOnGtk(
            [&] {
                GtkWidget* bar = ElementWidget(shown, "ConnectionBar");
                return bar && gtk_widget_get_mapped(bar);
            },
            [&] { Pump(); }));
        // GTK returns a copy of the text, which has to be freed, or null when there is no tooltip.
        // Null becomes "(none)" so that it can be compared and still differs from an empty
        // tooltip.
        std::string tooltip = OnGtk([&] {
            gchar* text = gtk_widget_get_tooltip_text(ElementWidget(shown, "ConnectionBar"));
            std::string copy = text ? text : "(none)";
            g_free(text);
            return copy;
        });
        EXPECT_EQ(tooltip, each.tooltip ? each.tooltip : "(none)");
        // A mark on the bar says there is something to read.
        EXPECT_EQ(OnGtk([&] { return gtk_widget_get_mapped(ElementWidget(shown, "ConnectionBarNotice")) != FALSE; }),
                  each.tooltip != nullptr);
        if (each.tooltip) {
            Capture shot(shown, "connection-bar-notice");
            EXPECT_TRUE(shot.Taken());
        }
        // The messages left by the destroyed window are pumped before the window object goes, and
        // the next case starts without one.
        DestroyWindow(shown);
        Pump();
        window.reset();
    }
}

}  // namespace
