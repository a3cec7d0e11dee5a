// Files dropped on the enhanced session's screen: taken only while the clipboard crosses, and
// a copy that cannot start is said over the picture with the file's name and the reason.
#include "GtkTestSupport.h"
#include "TestGuest.h"

#include <fstream>

#include "platform/host/compute/ComputeHost.h"
#include "platform/testing/RdpTest.h"
#include "rdp/ScreenSource.h"
#include "window/MainWindowTestSupport.h"

namespace {

using namespace gtk_test;
using namespace window_test;

class FileDropScreen : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        UseRealDisplayControl();
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        platform::host::SetGuestScreenSockets("Test", {});
    }

    // The window in its enhanced session, once spice-gtk shows the guest's display.
    HWND ShowEnhanced(bool clipboard) {
        WriteConfiguration(std::string(R"({"Kivotos":{"Type":"VirtualMachine","Version":1,"GuestType":"Linux",
            "Name":"Test","ProcessorCount":2,"MemorySize":1024,"EnhancedSession":{"RedirectClipboard":)") +
                           (clipboard ? "true" : "false") + "}}}");
        HWND shown = CreateWindow();
        if (!shown) return nullptr;
        ShowWindow(shown, SW_SHOWNORMAL);
        PostMessageW(shown, WM_COMMAND, MainWindowCommands::EnhancedSessionCommand, 0);
        EXPECT_TRUE(WaitOnGtk(
            [&] {
                GtkWindow* window = ScreenEnvironment::Presenter().WindowOf(shown);
                GtkWidget* display = window ? OfType(GTK_WIDGET(window), "SpiceDisplay") : nullptr;
                return display && gtk_widget_get_mapped(display);
            },
            [&] { Pump(); }, std::chrono::seconds(30)));
        return shown;
    }
};

// On the GTK thread: drops `file` where the guest's screen takes drops, as the desktop's drag and drop
// hands it over (a URI list); false when nothing there takes them.
bool Drop(HWND shown, const std::filesystem::path& file) {
    GtkWidget* display = OfType(GTK_WIDGET(ScreenEnvironment::Presenter().WindowOf(shown)), "SpiceDisplay");
    GtkWidget* target = nullptr;
    // The guest's screen's own widgets, up to the window.
    for (GtkWidget* each = display; each && !GTK_IS_WINDOW(each) && !target; each = gtk_widget_get_parent(each))
        if (gtk_drag_dest_get_target_list(each)) target = each;
    if (!target) return false;
    // A selection holding the URI list, as the drop brings it.
    GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("KIVOTOS_TEST_DROP"));
    static std::string uri;
    gchar* text = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    uri = std::string(text) + "\r\n";
    g_free(text);
    GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_clipboard_set_with_data(
        clipboard, &entry, 1,
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
            gtk_selection_data_set(data, gdk_atom_intern_static_string("text/uri-list"), 8,
                                   reinterpret_cast<const guchar*>(uri.data()), static_cast<gint>(uri.size()));
        },
        nullptr, nullptr);
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"));
    if (!data) return false;
    g_signal_emit_by_name(target, "drag-data-received", nullptr, 10, 10, data, 0u, 0u);
    gtk_selection_data_free(data);
    return true;
}

TEST_F(FileDropScreen, ACopyThatCannotStartIsSaidAndAClipboardThatIsOffTakesNoDrops) {
    TestGuest guest;  // runs no agent: nothing can be copied into it
    ASSERT_TRUE(guest.Ready()) << "the test guest did not boot";
    platform::host::SetGuestScreenSockets("Test", {guest.VncSocket(), guest.SpiceSocket()});
    auto file = std::filesystem::path(KIVOTOS_BINARY_DIR) / "report.txt";
    std::ofstream(file) << "quarterly\n";

    HWND shown = ShowEnhanced(true);
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(OnGtk([&] { return Drop(shown, file); })) << "the screen takes no drops";
    std::string said;
    EXPECT_TRUE(WaitOnGtk(
        [&] {
            GtkWidget* layer = ElementWidget(shown, "FileTransfers");
            GtkWidget* text = ElementWidget(shown, "FileTransfersText");
            said = text ? gtk_label_get_text(GTK_LABEL(text)) : "";
            return layer && gtk_widget_get_mapped(layer) && !said.empty();
        },
        [&] { Pump(); }));
    EXPECT_EQ(said.rfind("Could not copy report.txt to the guest: ", 0), 0u) << said;
    {
        Capture shot(shown, "file-drop-refused");
        EXPECT_TRUE(shot.Taken());
    }
    DestroyWindow(shown);
    Pump();
    window.reset();

    shown = ShowEnhanced(false);
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(OnGtk([&] { return Drop(shown, file); })) << "a drop was taken with the clipboard off";
    std::filesystem::remove(file);
}

}  // namespace
