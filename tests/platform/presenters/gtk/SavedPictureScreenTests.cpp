// A machine that was saved keeps its last picture on the screen until its window goes: its
// session ends with the machine, a moment before the window does.
#include "GtkTestSupport.h"
#include "RecordingVncServer.h"

#include "host/console/ConsoleService.h"
#include "platform/host/compute/ComputeHost.h"
#include "platform/testing/RdpTest.h"
#include "rdp/ScreenSource.h"
#include "window/MainWindowTestSupport.h"

namespace {

using namespace gtk_test;
using namespace window_test;

class SavedPictureScreen : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        UseRealDisplayControl();
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        platform::host::SetGuestScreenSockets("Test", {});
    }
    bool ShowsTheGuest(HWND shown) {
        return OnGtk([&] {
            GtkWindow* window = ScreenEnvironment::Presenter().WindowOf(shown);
            GtkWidget* display = window ? OfType(GTK_WIDGET(window), "VncDisplay") : nullptr;
            return display && gtk_widget_get_mapped(display);
        });
    }
};

TEST_F(SavedPictureScreen, TheLastPictureStaysOnceSavedUntilTheWindowGoes) {
    using Status = platform::host::GuestScreenStatus;
    RecordingVncServer server;
    platform::host::SetGuestScreenSockets("Test", {server.Socket(), ""});
    WriteConfiguration(MinimalConfiguration);
    HWND shown = CreateWindow();
    ASSERT_NE(shown, nullptr);
    ShowWindow(shown, SW_SHOWNORMAL);
    ASSERT_TRUE(PumpUntil([&] { return server.Serving(); })) << "the screen never connected";
    ASSERT_TRUE(WaitOnGtk([&] { return ShowsTheGuest(shown); }, [&] { Pump(); }));
    auto control = [&] { return GetWindow(window->DisplayWindow, GW_CHILD); };
    const std::string runtimeId = platform::host::FindComputeSystem("Test")->RuntimeId;

    // Saved: the save's status, its end, then the session ends with the machine.
    platform::host::SetGuestScreenActivity(runtimeId, {Status::Kind::Saving, 1, 2});
    ASSERT_TRUE(PumpUntil([&] {
        auto source = platform::rdp::ScreenSourceOf(control());
        return source && source->Activity.What == Status::Kind::Saving;
    }));
    platform::host::SetGuestScreenActivity(runtimeId, {});
    ASSERT_TRUE(PumpUntil([&] {
        auto source = platform::rdp::ScreenSourceOf(control());
        return source && source->Activity.What == Status::Kind::None;
    }));
    // Shown once more without the status, then what the control does as its session ends.
    InvalidateRect(control(), nullptr, FALSE);
    Pump();
    platform::rdp::PublishScreenSource(control(), std::nullopt);
    InvalidateRect(control(), nullptr, FALSE);
    auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < settle) Pump();
    EXPECT_TRUE(ShowsTheGuest(shown)) << "the last picture went before the window";
}

}  // namespace
