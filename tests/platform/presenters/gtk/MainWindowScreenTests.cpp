// The main window on a screen: the toolbar as GTK buttons with the program's labels, tooltips
// and icons, the simulated guest's placeholder screen, and the close question above it.
#include "GtkTestSupport.h"
#include "TestGuest.h"

#include <algorithm>
#include <cstdlib>
#include <future>

#include "host/console/ConsoleService.h"
#include "platform/host/compute/ComputeHost.h"
#include "platform/testing/RdpTest.h"
#include "presenters/gtk/ScreenStatus.h"
#include "rdp/ScreenSource.h"
#include "support/Text.h"
#include "window/MainWindowTestSupport.h"
#include "xamlhost/LocalizedStrings.h"
#include "xamlhost/PageTestSupport.h"

namespace {

using namespace gtk_test;
using namespace window_test;

std::string Text(const std::wstring& key) { return WideToUtf8(GetLocalizedStringOrKey(key).str()); }

class MainWindowScreen : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        UseRealDisplayControl();
    }

    // Creates and shows the window, connected to the guest, once GTK shows it at its size.
    HWND Show() {
        WriteConfiguration(MinimalConfiguration);
        HWND created = CreateWindow();
        if (!created) return nullptr;
        ShowWindow(created, SW_SHOWNORMAL);
        EXPECT_TRUE(PumpUntil([&] {
            auto attempts = platform::rdp::ConnectionAttempts(window->DisplayClient->Control.get());
            return !attempts.empty() && attempts.back().Connected;
        }));
        EXPECT_TRUE(platform::host::SetGuestScreenSize("Test", {1024, 768}));
        // 1:1 at the window's scale.
        int width = MulDiv(1024, static_cast<int>(GetDpiForWindow(created)), 96);
        EXPECT_TRUE(PumpUntil([&] { return platform::windowing::DescribeWindow(created)->clientRect.right == width; }));
        RECT client = platform::windowing::DescribeWindow(created)->clientRect;
        EXPECT_TRUE(WaitOnGtk(
            [&] {
                GtkWindow* shown = ScreenEnvironment::Presenter().WindowOf(created);
                GdkWindow* gdk = shown ? gtk_widget_get_window(GTK_WIDGET(shown)) : nullptr;
                int scale = gdk ? gdk_window_get_scale_factor(gdk) : 1;
                // Mapped on the X server (a window manager maps it a little later), so that
                // what a test sends it arrives.
                return gdk && !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_WITHDRAWN) &&
                       gdk_window_get_width(gdk) * scale == client.right &&
                       gdk_window_get_height(gdk) * scale == client.bottom;
            },
            [&] { Pump(); }))
            << "GTK shows " << OnGtk([&] {
                   GtkWindow* shown = ScreenEnvironment::Presenter().WindowOf(created);
                   GdkWindow* gdk = shown ? gtk_widget_get_window(GTK_WIDGET(shown)) : nullptr;
                   return gdk ? std::to_string(gdk_window_get_width(gdk)) + "x" +
                                    std::to_string(gdk_window_get_height(gdk))
                              : std::string("nothing");
               })
            << " for " << client.right << "x" << client.bottom;
        return created;
    }
};

constexpr const wchar_t* ToolbarButtons[] = {
    L"EnhancedSessionButton",       L"FullScreenButton",    L"PauseVirtualMachineButton",
    L"RestartVirtualMachineButton", L"SettingsButton",      L"ReloadSettingsButton",
    L"NewVirtualHardDiskButton",    L"DocumentationButton", L"AboutButton",
};

// The icon name of the first image inside a button.
// The exit question over `owner`, once GTK shows its buttons; null when none came.
HWND WaitForExitQuestion(HWND owner) {
    HWND page = nullptr;
    EXPECT_TRUE(testing_pages::WaitFor([&] {
        for (const auto& each : platform::windowing::ListTopLevelWindows())
            if (each.owner == owner && each.visible) page = each.window;
        return page != nullptr;
    }));
    if (page) EXPECT_TRUE(WaitOnGtk([&] { return ElementWidget(page, "CancelButton") != nullptr; }));
    return page;
}

// The pixel size of the first image inside a button.
int IconPixelSize(GtkWidget* widget) {
    if (!widget) return 0;
    if (GTK_IS_IMAGE(widget)) return gtk_image_get_pixel_size(GTK_IMAGE(widget));
    if (!GTK_IS_CONTAINER(widget)) return 0;
    int size = 0;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item && !size; item = item->next) size = IconPixelSize(GTK_WIDGET(item->data));
    g_list_free(children);
    return size;
}

std::string IconOf(GtkWidget* widget) {
    if (!widget) return {};
    if (GTK_IS_IMAGE(widget)) {
        const gchar* name = nullptr;
        gtk_image_get_icon_name(GTK_IMAGE(widget), &name, nullptr);
        return name ? name : "";
    }
    if (!GTK_IS_CONTAINER(widget)) return {};
    std::string icon;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item && icon.empty(); item = item->next) icon = IconOf(GTK_WIDGET(item->data));
    g_list_free(children);
    return icon;
}

std::string ShownGeometry(HWND window);
bool ShownWhereTheWindowSystemHasIt(HWND window);

// Waits until GTK shows the window where the window system has it and the window manager's
// answers have stopped: a window manager places a new window a while after it maps, and a
// place told late would be taken for one that came later.
bool Settled(HWND window, const std::function<void()>& pump) {
    int settled = 0;
    return WaitOnGtk(
        [&] {
            settled = ShownWhereTheWindowSystemHasIt(window) ? settled + 1 : 0;
            return settled >= 40;
        },
        pump);
}

bool Near(const Rgb& pixel, const Rgb& wanted) {
    return std::abs(pixel.red - wanted.red) <= 3 && std::abs(pixel.green - wanted.green) <= 3 &&
           std::abs(pixel.blue - wanted.blue) <= 3;
}

}  // namespace

TEST_F(MainWindowScreen, TheToolbarShowsItsButtonsWithLabelsTooltipsAndThemeIcons) {
    HWND shown = Show();
    ASSERT_NE(shown, nullptr);
    for (const wchar_t* name : ToolbarButtons) {
        SCOPED_TRACE(WideToUtf8(name));
        std::string key = "MainWindowControl/" + WideToUtf8(name);
        std::string id = WideToUtf8(name);
        ASSERT_TRUE(WaitOnGtk([&] { return ElementWidget(shown, id) != nullptr; }, [&] { Pump(); }));
        auto [tooltip, label, icon] = OnGtk([&] {
            GtkWidget* button = ElementWidget(shown, id);
            gchar* tip = gtk_widget_get_tooltip_text(button);
            std::tuple<std::string, std::string, std::string> seen{tip ? tip : "",
                                                                   atk_object_get_name(
                                                                       gtk_widget_get_accessible(button)),
                                                                   IconOf(button)};
            g_free(tip);
            return seen;
        });
        EXPECT_EQ(tooltip, Text(Utf8ToWide(key + "/ToolTipService.ToolTip")));
        EXPECT_EQ(label, Text(Utf8ToWide(key + "/Label")));
        ASSERT_FALSE(icon.empty());
        // Icons scale with the window's DPI (24 pixels at 96).
        EXPECT_EQ(OnGtk([&] { return IconPixelSize(ElementWidget(shown, id)); }),
                  MulDiv(24, static_cast<int>(GetDpiForWindow(shown)), 96));
        EXPECT_TRUE(OnGtk([&] { return gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon.c_str()); })) << icon;
    }
    // The window's icon comes once its pictures are decoded: every size, the theme's computer in
    // the build tree.
    EXPECT_TRUE(WaitOnGtk([&] {
        GList* icons = gtk_window_get_icon_list(ScreenEnvironment::Presenter().WindowOf(shown));
        const bool all = g_list_length(icons) == 6 && gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)) == 16 &&
                         gdk_pixbuf_get_width(GDK_PIXBUF(g_list_last(icons)->data)) == 128;
        g_list_free(icons);
        return all;
    }));
    // The pause button is a toggle: a click in GTK pauses the machine, as the toolbar does.
    OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(shown, "PauseVirtualMachineButton"))); });
    EXPECT_TRUE(
        PumpUntil([&] { return platform::xaml::ReadElementChecked(shown, L"PauseVirtualMachineButton") == true; }));
    EXPECT_TRUE(OnGtk([&] {
        return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ElementWidget(shown, "PauseVirtualMachineButton")));
    }));
}

TEST_F(MainWindowScreen, TheDisplayAreaShowsTheGuestAndClosingAsksAboveTheDisabledWindow) {
    HWND shown = Show();
    ASSERT_NE(shown, nullptr);
    {
        Capture shot(shown, "main-window");
        ASSERT_TRUE(shot.Taken());
        const int dpi = static_cast<int>(GetDpiForWindow(shown));
        EXPECT_EQ(shot.Width(), MulDiv(1024, dpi, 96));
        // Below the toolbar the placeholder screen of the simulated guest; the toolbar is not it.
        const Rgb screen{31, 31, 33};
        EXPECT_TRUE(Near(shot.At(shot.Width() / 4, shot.Height() - 20), screen));
        EXPECT_TRUE(Near(shot.At(shot.Width() - 10, MulDiv(58, dpi, 96)), screen));
        EXPECT_FALSE(Near(shot.At(shot.Width() - 10, MulDiv(10, dpi, 96)), screen));
    }

    // The frame's close button: the exit question comes up modal over the main window.
    auto answered = std::async(std::launch::async, [&] {
        HWND page = WaitForExitQuestion(shown);
        if (!page) return false;
        EXPECT_FALSE(OnGtk(
            [&] { return gtk_widget_get_sensitive(GTK_WIDGET(ScreenEnvironment::Presenter().WindowOf(shown))); }));
        EXPECT_TRUE(OnGtk([&] {
            auto& presenter = ScreenEnvironment::Presenter();
            return gtk_window_get_transient_for(presenter.WindowOf(page)) == presenter.WindowOf(shown);
        }));
        Capture question(page, "main-window-close");
        OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(page, "CancelButton"))); });
        return true;
    });
    OnGtk([&] { gtk_window_close(ScreenEnvironment::Presenter().WindowOf(shown)); });
    EXPECT_TRUE(PumpUntil([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(answered.get());
    // Kept running: the window stays and takes input again.
    EXPECT_TRUE(IsWindow(shown));
    EXPECT_TRUE(
        WaitOnGtk([&] { return gtk_widget_get_sensitive(GTK_WIDGET(ScreenEnvironment::Presenter().WindowOf(shown))); },
                  [&] { Pump(); }));
}

// The test guest's four bars below its black band, each sampled at its centre at 5/8 height,
// and the band; as fractions of the display area, which shows the whole guest screen.
// `left` and `width` say where the picture is across the area, when it is not all of it.
bool ShowsTheGuestsPattern(const Capture& shot, int top, int left = 0, int width = 0) {
    struct Probe {
        double x, y;
        Rgb colour;
    } probes[] = {{0.125, 0.625, {255, 0, 0}},
                  {0.375, 0.625, {0, 255, 0}},
                  {0.625, 0.625, {0, 0, 255}},
                  {0.875, 0.625, {255, 255, 255}},
                  {0.97, 0.03, {0, 0, 0}}};
    int height = shot.Height() - top;
    if (width <= 0) width = shot.Width();
    for (const auto& probe : probes)
        if (!Near(shot.At(left + static_cast<int>(probe.x * width), top + static_cast<int>(probe.y * height)),
                  probe.colour))
            return false;
    return true;
}

TEST_F(MainWindowScreen, BothSessionsShowTheRealGuestsScreen) {
    TestGuest guest;
    ASSERT_TRUE(guest.Ready()) << "the test guest did not boot";
    // What the QEMU engine tells the console service about a machine it runs.
    platform::host::SetGuestScreenSockets("Test", {guest.VncSocket(), guest.SpiceSocket()});
    HWND shown = Show();
    ASSERT_NE(shown, nullptr);
    const int toolbar = MulDiv(48, static_cast<int>(GetDpiForWindow(shown)), 96);
    // The picture at the guest's shape wherever the window's size leaves it (bars at its sides
    // when the window is wider).
    auto seen = [&](const char* name) {
        for (int attempt = 0; attempt < 30; ++attempt) {
            Pump();
            Capture shot(shown, name);
            if (!shot.Taken()) continue;
            const int width = std::min(shot.Width(), (shot.Height() - toolbar) * 1024 / 768);
            if (ShowsTheGuestsPattern(shot, toolbar, (shot.Width() - width) / 2, width)) return true;
        }
        return false;
    };
    EXPECT_TRUE(seen("main-window-guest")) << "the basic session never showed the guest's pattern";

    // A wider window shows the picture at the guest's shape, with bars at its sides.
    auto letterboxed = [&](const char* name) {
        RECT was = platform::windowing::DescribeWindow(shown)->windowRect;
        SetWindowPos(shown, nullptr, 0, 0, (was.right - was.left) * 3 / 2, was.bottom - was.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        bool kept = false;
        for (int attempt = 0; attempt < 30 && !kept; ++attempt) {
            Pump();
            Capture shot(shown, name);
            if (!shot.Taken()) continue;
            int height = shot.Height() - toolbar;
            int width = height * 1024 / 768;
            int left = (shot.Width() - width) / 2;
            Rgb bar = shot.At(left / 2, toolbar + height * 5 / 8);
            kept = left > 20 && ShowsTheGuestsPattern(shot, toolbar, left, width) && !Near(bar, {255, 0, 0});
        }
        SetWindowPos(shown, nullptr, 0, 0, was.right - was.left, was.bottom - was.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Given its old size back, the window has it again, in the window system and on the screen.
        const RECT client = platform::windowing::DescribeWindow(shown)->clientRect;
        EXPECT_TRUE(PumpUntil([&] {
            RECT now = platform::windowing::DescribeWindow(shown)->windowRect;
            return now.right - now.left == was.right - was.left && now.bottom - now.top == was.bottom - was.top;
        }));
        EXPECT_TRUE(WaitOnGtk(
            [&] {
                GdkWindow* gdk = GdkOf(shown);
                int scale = gdk ? gdk_window_get_scale_factor(gdk) : 1;
                return gdk && gdk_window_get_width(gdk) * scale == client.right &&
                       gdk_window_get_height(gdk) * scale == client.bottom;
            },
            [&] { Pump(); }))
            << ShownGeometry(shown) << " for " << client.right << "x" << client.bottom;
        return kept;
    };
    EXPECT_TRUE(letterboxed("main-window-aspect")) << "the wider window stretched the guest's picture";

    // The toolbar's session button: the enhanced session comes over SPICE.
    OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(shown, "EnhancedSessionButton"))); });
    EXPECT_TRUE(PumpUntil([&] {
        auto source = window->DisplayWindow ? platform::rdp::ScreenSourceOf(GetWindow(window->DisplayWindow, GW_CHILD))
                                            : std::nullopt;
        return source && source->Enhanced;
    }));
    EXPECT_TRUE(seen("main-window-enhanced")) << "the enhanced session never showed the guest's pattern";
    // spice-gtk scales at the guest's shape too (a guest without the agent keeps its size).
    EXPECT_TRUE(letterboxed("main-window-enhanced-aspect")) << "the enhanced session stretched the guest's picture";
    platform::host::SetGuestScreenSockets("Test", {});
}

// What the machine does while the person waits shows over the guest's last picture, dimmed,
// in both sessions: spice-gtk draws in a window of its own, which must not hide it.
TEST_F(MainWindowScreen, TheSaveAndItsProgressShowOverTheGuestsPictureInBothSessions) {
    using Status = platform::host::GuestScreenStatus;
    TestGuest guest;
    ASSERT_TRUE(guest.Ready()) << "the test guest did not boot";
    platform::host::SetGuestScreenSockets("Test", {guest.VncSocket(), guest.SpiceSocket()});
    HWND shown = Show();
    ASSERT_NE(shown, nullptr);
    const std::string runtimeId = platform::host::FindComputeSystem("Test")->RuntimeId;
    const int toolbar = MulDiv(48, static_cast<int>(GetDpiForWindow(shown)), 96);
    auto display = [&] { return window->DisplayWindow ? GetWindow(window->DisplayWindow, GW_CHILD) : nullptr; };
    auto status = [&] {
        return OnGtk([&] {
            return platform::presenters::gtk::ScreenStatusOf(ScreenEnvironment::Presenter().WidgetOf(display()));
        });
    };
    // The guest's red bar, dimmed to about half under the status.
    auto dimmedRed = [&](const char* name) {
        for (int attempt = 0; attempt < 30; ++attempt) {
            Pump();
            Capture shot(shown, name);
            if (!shot.Taken()) continue;
            Rgb red = shot.At(shot.Width() / 8, toolbar + (shot.Height() - toolbar) * 5 / 8);
            if (red.red > 60 && red.red < 170 && red.green < 40 && red.blue < 40) return true;
        }
        return false;
    };
    for (bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced ? "enhanced" : "basic");
        if (enhanced) {
            OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(shown, "EnhancedSessionButton"))); });
            ASSERT_TRUE(PumpUntil([&] {
                auto source = display() ? platform::rdp::ScreenSourceOf(display()) : std::nullopt;
                return source && source->Enhanced;
            }));
        }
        ASSERT_TRUE(WaitOnGtk([&] { return status().empty(); }, [&] { Pump(); }));
        platform::host::SetGuestScreenActivity(runtimeId, {Status::Kind::Saving, 300ull << 20, 1000ull << 20});
        EXPECT_TRUE(WaitOnGtk([&] { return status() == "Saving\n30 % \u2014 300 of 1000 MiB"; }, [&] { Pump(); }))
            << status();
        EXPECT_TRUE(dimmedRed(enhanced ? "saving-status-enhanced" : "saving-status"))
            << "the guest's picture is not there, dimmed, under the status";
        platform::host::SetGuestScreenActivity(runtimeId, {});
        EXPECT_TRUE(WaitOnGtk([&] { return status().empty(); }, [&] { Pump(); }));
    }
    platform::host::SetGuestScreenSockets("Test", {});
}

TEST(ScreenStatusText, SaysWhatTheMachineDoes) {
    using Kind = platform::host::GuestScreenStatus::Kind;
    using platform::presenters::gtk::ScreenStatusText;
    struct Case {
        platform::host::GuestScreenStatus status;
        ScreenStatusText text;
    } cases[] = {
        {{Kind::None, 0, 0}, {}},
        {{Kind::Starting, 0, 0}, {"Starting", "", true}},
        {{Kind::Paused, 0, 0}, {"Paused", "", false}},
        {{Kind::Saving, 0, 0}, {"Saving", "", false}},
        {{Kind::Saving, 1ull << 30, 1ull << 30}, {"Saving", "100 % \u2014 1024 of 1024 MiB", false}},
        {{Kind::Saving, 5ull << 30, 1ull << 30}, {"Saving", "100 % \u2014 1024 of 1024 MiB", false}},
        {{Kind::Restoring, 0, 0}, {"Restoring", "", false}},
        {{Kind::Restoring, 3ull << 20, 12ull << 20}, {"Restoring", "25 % \u2014 3 of 12 MiB", false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::presenters::gtk::DescribeScreenStatus(c.status), c.text) << c.text.Title;
}

namespace {

// What GTK shows of the window: its origin, size and whether the window manager has it in full screen.
std::string ShownGeometry(HWND window) {
    return OnGtk([&] {
        GdkWindow* gdk = GdkOf(window);
        if (!gdk) return std::string("nothing");
        int x = -1, y = -1;
        gdk_window_get_origin(gdk, &x, &y);
        bool full = gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN;
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(gdk_window_get_width(gdk)) + "x" +
               std::to_string(gdk_window_get_height(gdk)) + (full ? " full screen" : "");
    });
}

bool FillsMonitor(HWND window, const RECT& bounds) {
    GdkWindow* gdk = GdkOf(window);
    if (!gdk) return false;
    int x = -1, y = -1;
    gdk_window_get_origin(gdk, &x, &y);
    bool sized = x == bounds.left && y == bounds.top && gdk_window_get_width(gdk) == bounds.right - bounds.left &&
                 gdk_window_get_height(gdk) == bounds.bottom - bounds.top;
    // Under a window manager the window is a full-screen window of its own, not one sized like it.
    return sized && (!ScreenEnvironment::Managed() || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN));
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool BarShown(HWND window) {
    GtkWidget* bar = ElementWidget(window, "ConnectionBar");
    return bar && gtk_widget_get_mapped(bar);
}

void PressBar(HWND window, const char* button) {
    EXPECT_TRUE(OnGtk([&] {
        GtkWidget* widget = ElementWidget(window, button);
        if (!widget || !gtk_widget_get_mapped(widget)) return false;
        gtk_button_clicked(GTK_BUTTON(widget));
        return true;
    })) << button;
}

// Ctrl+Alt+Pause, the control's default full-screen hotkey, as a person types it.
void PressFullScreenHotkey(HWND window) {
    EXPECT_TRUE(OnGtk([&] {
        GdkWindow* gdk = GdkOf(window);
        auto modifiers = GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK);
        return gdk && gdk_test_simulate_key(gdk, 40, 200, GDK_KEY_Pause, modifiers, GDK_KEY_PRESS) &&
               gdk_test_simulate_key(gdk, 40, 200, GDK_KEY_Pause, modifiers, GDK_KEY_RELEASE);
    }));
}

}  // namespace

TEST_F(MainWindowScreen, FullScreenFillsTheMonitorWithItsBarAndLeavesExactlyAsItCame) {
    HWND shown = Show();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(Settled(shown, [&] { Pump(); })) << ShownGeometry(shown);
    const auto before = *platform::windowing::DescribeWindow(shown);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(shown, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT bounds = monitor.rcMonitor;
    auto enter = [&](const std::function<void()>& how) {
        how();
        EXPECT_TRUE(PumpUntil([&] { return window->ToolbarHeight == 0; }));
        EXPECT_TRUE(WaitOnGtk([&] { return FillsMonitor(shown, bounds) && BarShown(shown); }, [&] { Pump(); }))
            << ShownGeometry(shown) << " on a monitor of " << bounds.right - bounds.left << "x"
            << bounds.bottom - bounds.top;
    };
    auto expectRestored = [&] {
        EXPECT_TRUE(PumpUntil([&] { return window->ToolbarHeight == 48; }));
        EXPECT_TRUE(WaitOnGtk([&] { return !BarShown(shown) && !FillsMonitor(shown, bounds); }, [&] { Pump(); }))
            << ShownGeometry(shown);
        auto after = *platform::windowing::DescribeWindow(shown);
        const RECT& was = before.windowRect;
        const RECT& now = after.windowRect;
        EXPECT_TRUE(now.left == was.left && now.top == was.top && now.right == was.right && now.bottom == was.bottom)
            << after.windowRect.left << "," << after.windowRect.top << " " << after.windowRect.right << ","
            << after.windowRect.bottom;
        EXPECT_EQ(after.style, before.style);
        // GTK shows the window where the window system has it again.
        EXPECT_TRUE(WaitOnGtk(
            [&] {
                GdkWindow* gdk = GdkOf(shown);
                return gdk && gdk_window_get_width(gdk) == before.clientRect.right &&
                       gdk_window_get_height(gdk) == before.clientRect.bottom;
            },
            [&] { Pump(); }))
            << ShownGeometry(shown);
    };

    enter([&] { OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(shown, "FullScreenButton"))); }); });
    EXPECT_EQ(OnGtk([&] { return ShownText(ElementWidget(shown, "ConnectionBarText")); }),
              WideToUtf8(window->WindowTitle));
    {
        Capture shot(shown, "full-screen");
        EXPECT_TRUE(shot.Taken());
    }
    PressBar(shown, "ConnectionBarRestore");
    expectRestored();

    // The hotkey goes in and out again.
    enter([&] { PressFullScreenHotkey(shown); });
    PressFullScreenHotkey(shown);
    expectRestored();

    // Minimize from the bar.
    enter([&] { OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(shown, "FullScreenButton"))); }); });
    PressBar(shown, "ConnectionBarMinimize");
    EXPECT_TRUE(PumpUntil([&] { return platform::windowing::DescribeWindow(shown)->minimized; }));
}

TEST_F(MainWindowScreen, FullScreenFromAMaximizedWindowComesBackMaximizedWithItsNormalPlace) {
    HWND shown = Show();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(Settled(shown, [&] { Pump(); })) << ShownGeometry(shown);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(shown, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT normal = platform::windowing::DescribeWindow(shown)->windowRect;
    // GTK shows the window maximized: under a window manager as its maximized window, filling the
    // work area with its frame; without one, at the window system's place and size.
    auto shownMaximized = [&] {
        return WaitOnGtk(
            [&] {
                GdkWindow* gdk = GdkOf(shown);
                auto described = platform::windowing::DescribeWindow(shown);
                if (!gdk || !described || !described->maximized) return false;
                if (!ScreenEnvironment::Managed()) {
                    POINT origin{};
                    ClientToScreen(shown, &origin);
                    int x = -1, y = -1;
                    gdk_window_get_origin(gdk, &x, &y);
                    return x == origin.x && y == origin.y && gdk_window_get_width(gdk) == described->clientRect.right &&
                           gdk_window_get_height(gdk) == described->clientRect.bottom;
                }
                GdkRectangle frame;
                gdk_window_get_frame_extents(gdk, &frame);
                const RECT& work = monitor.rcWork;
                return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) &&
                       !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) && frame.x == work.left &&
                       frame.y == work.top && frame.width == work.right - work.left &&
                       frame.height == work.bottom - work.top;
            },
            [&] { Pump(); });
    };
    ShowWindow(shown, SW_MAXIMIZE);
    ASSERT_TRUE(shownMaximized()) << ShownGeometry(shown);
    // The picture reaches the window's edges, whatever frame the window manager gave it.
    auto displayReach = [&] {
        return OnGtk([&] {
            HWND control = window->DisplayWindow ? GetWindow(window->DisplayWindow, GW_CHILD) : nullptr;
            GtkWidget* display = ScreenEnvironment::Presenter().WidgetOf(control);
            GdkWindow* gdk = GdkOf(shown);
            if (!display || !gdk) return std::string("none");
            gint x = 0, y = 0;
            gtk_widget_translate_coordinates(display, gtk_widget_get_toplevel(display), 0, 0, &x, &y);
            return std::to_string(gdk_window_get_width(gdk) - (x + gtk_widget_get_allocated_width(display))) + "," +
                   std::to_string(gdk_window_get_height(gdk) - (y + gtk_widget_get_allocated_height(display)));
        });
    };
    EXPECT_TRUE(PumpUntil([&] { return displayReach() == "0,0"; })) << "uncovered right,bottom: " << displayReach();
    { Capture shot(shown, "main-window-maximized"); }
    const auto before = *platform::windowing::DescribeWindow(shown);

    OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(shown, "FullScreenButton"))); });
    EXPECT_TRUE(WaitOnGtk([&] { return FillsMonitor(shown, monitor.rcMonitor) && BarShown(shown); }, [&] { Pump(); }))
        << ShownGeometry(shown);
    PressBar(shown, "ConnectionBarRestore");
    EXPECT_TRUE(PumpUntil([&] { return window->ToolbarHeight == 48; }));
    EXPECT_TRUE(shownMaximized()) << ShownGeometry(shown);
    // And it stays so once the window manager's answers are in.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Pump();
    }
    EXPECT_TRUE(shownMaximized()) << ShownGeometry(shown);
    const auto after = *platform::windowing::DescribeWindow(shown);
    EXPECT_EQ(after.style, before.style);
    EXPECT_TRUE(SameRect(after.windowRect, before.windowRect));

    // Un-maximized, it goes back to the size and place it had before it was maximized.
    ShowWindow(shown, SW_RESTORE);
    EXPECT_TRUE(PumpUntil([&] {
        RECT now = platform::windowing::DescribeWindow(shown)->windowRect;
        return SameRect(now, normal);
    })) << ShownGeometry(shown)
        << " for " << normal.left << "," << normal.top << " " << normal.right << "," << normal.bottom
        << ", the window system has " << platform::windowing::DescribeWindow(shown)->windowRect.left << ","
        << platform::windowing::DescribeWindow(shown)->windowRect.top << " "
        << platform::windowing::DescribeWindow(shown)->windowRect.right << ","
        << platform::windowing::DescribeWindow(shown)->windowRect.bottom;
    EXPECT_TRUE(WaitOnGtk(
        [&] {
            GdkWindow* gdk = GdkOf(shown);
            auto described = platform::windowing::DescribeWindow(shown);
            return gdk && !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) &&
                   gdk_window_get_width(gdk) == described->clientRect.right &&
                   gdk_window_get_height(gdk) == described->clientRect.bottom;
        },
        [&] { Pump(); }))
        << ShownGeometry(shown);
}

TEST_F(MainWindowScreen, TheConnectionBarsCloseAsksFirst) {
    HWND shown = Show();
    ASSERT_NE(shown, nullptr);
    OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(shown, "FullScreenButton"))); });
    ASSERT_TRUE(WaitOnGtk([&] { return BarShown(shown); }, [&] { Pump(); }));
    auto answered = std::async(std::launch::async, [&] {
        HWND page = WaitForExitQuestion(shown);
        if (!page) return false;
        OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(page, "CancelButton"))); });
        return true;
    });
    PressBar(shown, "ConnectionBarClose");
    EXPECT_TRUE(PumpUntil([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(answered.get());
    // Cancelled: the session goes on, still in full screen.
    EXPECT_TRUE(IsWindow(shown));
    EXPECT_EQ(window->ToolbarHeight, 0u);
}

namespace {

// Whether GTK shows the window at the window system's place and size: the frame's corner under
// a window manager, the client area's without one.
bool ShownWhereTheWindowSystemHasIt(HWND window) {
    GdkWindow* gdk = GdkOf(window);
    auto described = platform::windowing::DescribeWindow(window);
    if (!gdk || !described || !gdk_window_is_visible(gdk)) return false;
    int scale = gdk_window_get_scale_factor(gdk);
    POINT corner{described->windowRect.left, described->windowRect.top};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    int x = frame.x, y = frame.y;
    if (!ScreenEnvironment::Managed()) {
        corner = {};
        ClientToScreen(window, &corner);
        gdk_window_get_origin(gdk, &x, &y);
    }
    // In GTK's pixels: at GDK_SCALE=2 a window system's odd pixel is the GTK pixel it falls in.
    return x == corner.x / scale && y == corner.y / scale &&
           gdk_window_get_width(gdk) == described->clientRect.right / scale &&
           gdk_window_get_height(gdk) == described->clientRect.bottom / scale;
}

}  // namespace

TEST_F(MainWindowScreen, TheWindowStaysInsideTheWorkAreaAndWherePeoplePutIt) {
    HWND shown = Show();
    ASSERT_NE(shown, nullptr);
    // GTK shows the window where the window system has it, and the answers to the program's
    // requests have stopped: a late one must not meet the test's next step.
    auto expectSettled = [&] {
        int settled = 0;
        EXPECT_TRUE(WaitOnGtk(
            [&] {
                settled = ShownWhereTheWindowSystemHasIt(shown) ? settled + 1 : 0;
                return settled >= 40;
            },
            [&] { Pump(); }))
            << ShownGeometry(shown);
    };
    std::string seen;
    EXPECT_TRUE(OnGtk([&] { return InsideWorkArea(shown, &seen); })) << seen;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(shown, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT work = monitor.rcWork;
    // The program asks for more than the screen has, or for a place off its edge: the window
    // comes up inside the work area, and the window system learns the size it got.
    struct Case {
        const char* what;
        RECT asked;
    } cases[] = {
        {"larger than the work area", {work.left, work.top, work.right + 400, work.bottom + 300}},
        {"off the bottom right corner", {work.right - 200, work.bottom - 100, work.right + 824, work.bottom + 668}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        SetWindowPos(shown, nullptr, each.asked.left, each.asked.top, each.asked.right - each.asked.left,
                     each.asked.bottom - each.asked.top, SWP_NOZORDER | SWP_NOACTIVATE);
        EXPECT_TRUE(WaitOnGtk([&] { return InsideWorkArea(shown, &seen); }, [&] { Pump(); })) << seen;
        // (Its client area: the window manager's frame is not as thick as the window system's.)
        EXPECT_TRUE(PumpUntil([&] {
            RECT now = platform::windowing::DescribeWindow(shown)->clientRect;
            return now.right <= work.right - work.left && now.bottom <= work.bottom - work.top;
        }));
        expectSettled();
    }
    // A person moves it: it stays there, in GTK and in the window system. First GTK has to show
    // the program's own move, and the answers to it must have stopped: a late one would be
    // taken for the person's.
    SetWindowPos(shown, nullptr, work.left + 50, work.top + 50, 900, 700, SWP_NOZORDER | SWP_NOACTIVATE);
    expectSettled();
    // GTK counts in its own pixels, the window system in the screen's (two of them a GTK pixel at
    // GDK_SCALE=2).
    const int scale = OnGtk([&] { return GdkOf(shown) ? gdk_window_get_scale_factor(GdkOf(shown)) : 1; });
    OnGtk([&] { gtk_window_move(ScreenEnvironment::Presenter().WindowOf(shown), 300, 200); });
    auto frameAt = [&] {
        return OnGtk([&] {
            GdkRectangle frame{};
            if (GdkWindow* gdk = GdkOf(shown)) gdk_window_get_frame_extents(gdk, &frame);
            return std::make_pair(frame.x, frame.y);
        });
    };
    EXPECT_TRUE(WaitOnGtk([&] { return frameAt() == std::make_pair(300, 200); }, [&] { Pump(); }))
        << frameAt().first << "," << frameAt().second;
    // Under a window manager the corner the person moved is the frame's, which is the window's;
    // without one it is the client area's.
    auto placedAt = [&] {
        POINT corner{};
        if (ScreenEnvironment::Managed()) {
            RECT rect = platform::windowing::DescribeWindow(shown)->windowRect;
            corner = {rect.left, rect.top};
        } else {
            ClientToScreen(shown, &corner);
        }
        return std::make_pair(static_cast<int>(corner.x), static_cast<int>(corner.y));
    };
    EXPECT_TRUE(PumpUntil([&] { return placedAt() == std::make_pair(300 * scale, 200 * scale); }))
        << placedAt().first << "," << placedAt().second;
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Pump();
    }
    EXPECT_EQ(frameAt(), std::make_pair(300, 200));
    EXPECT_EQ(placedAt(), std::make_pair(300 * scale, 200 * scale));
}

TEST_F(MainWindowScreen, APausedMachineShowsItsStatusOverTheDimmedPicture) {
    HWND shown = Show();
    ASSERT_NE(shown, nullptr);
    HWND display = GetWindow(window->DisplayWindow, GW_CHILD);
    auto status = [&] {
        return OnGtk([&] {
            return platform::presenters::gtk::ScreenStatusOf(ScreenEnvironment::Presenter().WidgetOf(display));
        });
    };
    EXPECT_EQ(status(), "");
    const int dpi = static_cast<int>(GetDpiForWindow(shown));
    auto corner = [&](const char* name) {
        Capture shot(shown, name);
        return shot.Taken() ? shot.At(10, shot.Height() - 10) : Rgb{-1, -1, -1};
    };
    Rgb running = corner("main-window-running");
    OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(shown, "PauseVirtualMachineButton"))); });
    EXPECT_TRUE(WaitOnGtk(
        [&] {
            return platform::presenters::gtk::ScreenStatusOf(ScreenEnvironment::Presenter().WidgetOf(display)) ==
                   "Paused";
        },
        [&] { Pump(); }));
    // The picture stays beneath, dimmed.
    Rgb paused = corner("paused-status");
    EXPECT_LT(paused.red + paused.green + paused.blue, running.red + running.green + running.blue);
    EXPECT_GT(paused.red + paused.green + paused.blue, 0);
    (void)dpi;
    OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(shown, "PauseVirtualMachineButton"))); });
    EXPECT_TRUE(WaitOnGtk(
        [&] {
            return platform::presenters::gtk::ScreenStatusOf(ScreenEnvironment::Presenter().WidgetOf(display)).empty();
        },
        [&] { Pump(); }));
}

// The reload's report on the screen, after an edit of every kind: applied, waiting for the next
// start, failed.
TEST_F(MainWindowScreen, TheReloadReportShowsWhatTheReloadDid) {
    HWND shown = Show();
    ASSERT_NE(shown, nullptr);
    auto configuration = ReadConfiguration();
    configuration["MemorySize"] = 4096;
    configuration["ProcessorCount"] = 8;
    configuration["ScsiDevices"] = {{{"Type", "VirtualDisk"}, {"Path", "Data.vhdx"}}};
    WriteConfiguration(nlohmann::json{{"Kivotos", configuration}}.dump(2));

    auto pageOf = [&](const std::wstring& title) {
        HWND page = nullptr;
        EXPECT_TRUE(testing_pages::WaitFor([&] {
            for (const auto& each : platform::windowing::ListTopLevelWindows())
                if (each.owner == shown && each.visible && each.text == title) page = each.window;
            return page != nullptr;
        }));
        return page;
    };
    auto answered = std::async(std::launch::async, [&] {
        HWND question = pageOf(GetLocalizedStringOrKey(L"ReloadConfirmationPage/GridTitleTextBlock/Text").str());
        if (!question || !WaitOnGtk([&] { return ElementWidget(question, "ReloadButton") != nullptr; })) return false;
        OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(question, "ReloadButton"))); });
        HWND report = pageOf(ReloadReportTitle());
        if (!report || !WaitOnGtk([&] { return ElementWidget(report, "CloseButton") != nullptr; })) return false;
        EXPECT_EQ(OnGtk([&] { return ShownText(ElementWidget(report, "InstructionTextBlock")); }),
                  Text(L"ReloadReport/InstructionText"));
        EXPECT_EQ(OnGtk([&] { return ShownText(ElementWidget(report, "ContentTextBlock")); }),
                  WideToUtf8(DescribeReloadReport(window->LastReloadReport)));
        // The page grows to the whole report: nothing of it is hidden behind a scroll.
        EXPECT_TRUE(WaitOnGtk([&] {
            GtkWidget* scrolled = gtk_widget_get_ancestor(ElementWidget(report, "ContentTextBlock"),
                                                          GTK_TYPE_SCROLLED_WINDOW);
            if (!scrolled || !gtk_widget_get_mapped(scrolled)) return false;
            GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
            return gtk_adjustment_get_upper(adjustment) <= gtk_adjustment_get_page_size(adjustment);
        }));
        std::string seen;
        EXPECT_TRUE(InsideWorkArea(report, &seen)) << seen;
        { Capture shot(report, "reload-report"); }
        OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(report, "CloseButton"))); });
        return true;
    });
    PostMessageW(shown, WM_COMMAND, MainWindowCommands::ReloadVirtualMachineSettingsCommand, 0);
    EXPECT_TRUE(PumpUntil([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(answered.get());
    EXPECT_EQ(window->LastReloadReport.Applied.size(), 1u);
    EXPECT_EQ(window->LastReloadReport.Failed.size(), 1u);
    EXPECT_EQ(window->LastReloadReport.NextStart.size(), 2u);
}

namespace {

GtkWidget* OverflowButton(HWND window);

bool Mapped(HWND window, const char* name) {
    GtkWidget* widget = g_str_equal(name, "OverflowButton") ? OverflowButton(window) : ElementWidget(window, name);
    return widget && gtk_widget_get_mapped(widget);
}

// On the GTK thread: the toolbar's overflow button, one of the bar's own widgets.
GtkWidget* OverflowButton(HWND window) {
    GtkWidget* bar = gtk_widget_get_ancestor(ElementWidget(window, "EnhancedSessionButton"), GTK_TYPE_TOOLBAR);
    GtkWidget* found = nullptr;
    if (bar)
        gtk_container_forall(
            GTK_CONTAINER(bar),
            [](GtkWidget* child, gpointer found) {
                if (g_str_equal(gtk_widget_get_name(child), "OverflowButton")) *static_cast<GtkWidget**>(found) = child;
            },
            &found);
    return found;
}

// On the GTK thread: the toolbar's overflow menu (null until it has been opened once).
GtkMenu* OverflowMenu(HWND window) {
    GtkWidget* more = OverflowButton(window);
    GList* menus = more ? gtk_menu_get_for_attach_widget(gtk_widget_get_parent(more)) : nullptr;
    GtkMenu* menu = menus ? GTK_MENU(menus->data) : nullptr;
    return menu;
}

// On the GTK thread: the entry of the open overflow menu for the named button.
GtkWidget* OverflowEntry(HWND window, const char* name) {
    GtkMenu* menu = OverflowMenu(window);
    return menu && gtk_widget_get_mapped(GTK_WIDGET(menu)) ? Named(GTK_WIDGET(menu), name) : nullptr;
}

void OpenOverflow(HWND window) {
    OnGtk([&] {
        GtkWidget* more = OverflowButton(window);
        if (GTK_IS_TOGGLE_BUTTON(more)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(more), FALSE);
        if (more) gtk_button_clicked(GTK_BUTTON(more));
    });
}

}  // namespace

TEST_F(MainWindowScreen, ANarrowToolbarPutsWhatDoesNotFitIntoItsOverflowMenu) {
    HWND shown = Show();
    ASSERT_NE(shown, nullptr);
    const int dpi = static_cast<int>(GetDpiForWindow(shown));
    // A window manager's late answer to the window's first showing would undo the resize below.
    ASSERT_TRUE(Settled(shown, [&] { Pump(); })) << ShownGeometry(shown);
    // Wide enough for two buttons and the overflow button.
    RECT was = platform::windowing::DescribeWindow(shown)->windowRect;
    SetWindowPos(shown, nullptr, 0, 0, MulDiv(170, dpi, 96), MulDiv(300, dpi, 96),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(
        WaitOnGtk([&] { return Mapped(shown, "OverflowButton") && !Mapped(shown, "AboutButton"); }, [&] { Pump(); }))
        << ShownGeometry(shown) << (OnGtk([&] { return OverflowButton(shown) != nullptr; }) ? " with" : " without")
        << " an overflow button; the window system has "
        << platform::windowing::DescribeWindow(shown)->clientRect.right;
    EXPECT_TRUE(
        OnGtk([&] { return Mapped(shown, "EnhancedSessionButton") && !Mapped(shown, "PauseVirtualMachineButton"); }));
    // The window manager's answer to the resize lays the toolbar out again, which takes an open
    // overflow menu down with it: the menu opens once the window has its size for good.
    ASSERT_TRUE(Settled(shown, [&] { Pump(); })) << ShownGeometry(shown);

    // The menu lists every button that went, by its label, with a toggle's state.
    OpenOverflow(shown);
    ASSERT_TRUE(WaitOnGtk([&] { return OverflowEntry(shown, "AboutButton") != nullptr; }, [&] { Pump(); }));
    for (const wchar_t* name : ToolbarButtons) {
        std::string id = WideToUtf8(name);
        SCOPED_TRACE(id);
        bool inMenu = OnGtk([&] { return OverflowEntry(shown, id.c_str()) != nullptr; });
        EXPECT_NE(inMenu, OnGtk([&] { return Mapped(shown, id.c_str()); }));
        if (inMenu)
            EXPECT_EQ(OnGtk([&] {
                          return std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(OverflowEntry(shown, id.c_str()))));
                      }),
                      Text(Utf8ToWide("MainWindowControl/" + id + "/Label")));
    }
    EXPECT_TRUE(OnGtk([&] { return GTK_IS_CHECK_MENU_ITEM(OverflowEntry(shown, "PauseVirtualMachineButton")); }));
    EXPECT_FALSE(OnGtk([&] {
        return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(OverflowEntry(shown, "PauseVirtualMachineButton")));
    }));
    // What the person sees: the window with its menu open below the overflow button.
    CaptureScreenAround(shown, "toolbar-overflow");

    // Chosen from the menu, the button's command runs: the machine pauses, and the menu says so.
    OnGtk([&] {
        gtk_menu_shell_activate_item(GTK_MENU_SHELL(OverflowMenu(shown)),
                                     OverflowEntry(shown, "PauseVirtualMachineButton"), TRUE);
    });
    EXPECT_TRUE(
        PumpUntil([&] { return platform::xaml::ReadElementChecked(shown, L"PauseVirtualMachineButton") == true; }));
    EXPECT_TRUE(WaitOnGtk(
        [&] {
            return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ElementWidget(shown, "PauseVirtualMachineButton")));
        },
        [&] { Pump(); }));
    OpenOverflow(shown);
    EXPECT_TRUE(WaitOnGtk(
        [&] {
            GtkWidget* entry = OverflowEntry(shown, "PauseVirtualMachineButton");
            return entry && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry));
        },
        [&] { Pump(); }));
    OnGtk([&] { gtk_menu_shell_deactivate(GTK_MENU_SHELL(OverflowMenu(shown))); });

    // The virtual user still clicks the button by its name, hidden or not.
    auto clicked = std::async(std::launch::async,
                              [&] { return platform::xaml::ClickElement(shown, L"PauseVirtualMachineButton"); });
    EXPECT_TRUE(PumpUntil([&] { return clicked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(clicked.get());
    EXPECT_TRUE(
        PumpUntil([&] { return platform::xaml::ReadElementChecked(shown, L"PauseVirtualMachineButton") == false; }));

    // Wide again, every button is back on the bar.
    SetWindowPos(shown, nullptr, 0, 0, was.right - was.left, was.bottom - was.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(
        WaitOnGtk([&] { return Mapped(shown, "AboutButton") && !Mapped(shown, "OverflowButton"); }, [&] { Pump(); }));
}

namespace {

// On the GTK thread: whether a tooltip is on the screen.
bool TooltipShown() {
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        shown |= g_str_equal(G_OBJECT_TYPE_NAME(item->data), "GtkTooltipWindow") &&
                 gtk_widget_get_mapped(GTK_WIDGET(item->data));
    g_list_free(windows);
    return shown;
}

}  // namespace

TEST_F(MainWindowScreen, ATooltipClosesWhenAModalPageOpens) {
    HWND shown = Show();
    ASSERT_NE(shown, nullptr);
    // The button's tooltip, brought as GTK brings it by keyboard: Ctrl+F1 on the focused button
    // shows it at once, where a resting pointer's may wait beyond any patience on a busy screen.
    // The program may still be moving the keyboard to the display as the window comes up (which
    // then takes the keys): the button is focused and asked again until the tooltip shows.
    auto askForTheTooltip = [&] {
        return OnGtk([&] {
            GtkWidget* button = ElementWidget(shown, "AboutButton");
            GtkWidget* focus = button && GTK_IS_BIN(button) && gtk_bin_get_child(GTK_BIN(button))
                                   ? gtk_bin_get_child(GTK_BIN(button))
                                   : button;
            if (!focus) return false;
            gtk_widget_set_can_focus(focus, TRUE);
            gtk_widget_grab_focus(focus);
            GdkWindow* gdk = GdkOf(shown);
            return gdk && gdk_test_simulate_key(gdk, -1, -1, GDK_KEY_F1, GDK_CONTROL_MASK, GDK_KEY_PRESS) &&
                   gdk_test_simulate_key(gdk, -1, -1, GDK_KEY_F1, GDK_CONTROL_MASK, GDK_KEY_RELEASE);
        });
    };
    bool tooltip = false;
    for (int attempt = 0; attempt < 5 && !tooltip; ++attempt) {
        EXPECT_TRUE(askForTheTooltip());
        tooltip = WaitOnGtk([] { return TooltipShown(); }, [&] { Pump(); }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(tooltip);
    PostMessageW(shown, WM_COMMAND, MainWindowCommands::AboutCommand, 0);
    HWND about = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& each : platform::windowing::ListTopLevelWindows())
            if (each.owner == shown && each.visible) about = each.window;
        return about != nullptr;
    }));
    EXPECT_TRUE(WaitOnGtk([&] { return !TooltipShown(); }, [&] { Pump(); }));
    // The button keeps the focus behind the page: no tooltip comes back while it is up.
    EXPECT_TRUE(
        WaitOnGtk([&] { return !gtk_widget_get_has_tooltip(ElementWidget(shown, "AboutButton")); }, [&] { Pump(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(OnGtk([&] { return TooltipShown(); }));
    OnGtk([&] { gtk_window_close(ScreenEnvironment::Presenter().WindowOf(about)); });
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(about); }));
    EXPECT_TRUE(
        WaitOnGtk([&] { return gtk_widget_get_has_tooltip(ElementWidget(shown, "AboutButton")); }, [&] { Pump(); }));
}

namespace {

// The middle of the display's picture, on the screen.
std::pair<int, int> MiddleOfThePicture(HWND window) {
    return OnGtk([&] {
        GdkWindow* gdk = GdkOf(window);
        int x = 0, y = 0;
        if (gdk) gdk_window_get_origin(gdk, &x, &y);
        int width = gdk ? gdk_window_get_width(gdk) : 0, height = gdk ? gdk_window_get_height(gdk) : 0;
        // Below the toolbar.
        return std::pair(x + width / 2, y + height * 3 / 5);
    });
}

std::string ShownTitle(HWND window) {
    return OnGtk([&] {
        GtkWindow* shown = ScreenEnvironment::Presenter().WindowOf(window);
        const gchar* title = shown ? gtk_window_get_title(shown) : nullptr;
        return std::string(title ? title : "");
    });
}

}  // namespace

// Clicked into, either session holds the keyboard and says in the title how to get it back; a
// page over the window takes it from the session, and Ctrl+Alt+Left gives it back.
TEST_F(MainWindowScreen, APageOverTheWindowTakesTheKeyboardFromBothSessionsAndTheReleaseKeysGiveItBack) {
    TestGuest guest;
    ASSERT_TRUE(guest.Ready()) << "the test guest did not boot";
    platform::host::SetGuestScreenSockets("Test", {guest.VncSocket(), guest.SpiceSocket()});
    HWND shown = Show();
    ASSERT_NE(shown, nullptr);
    const std::string server = std::getenv("DISPLAY");
    const std::string title = ShownTitle(shown);
    const std::string hint = "Press Ctrl+Alt+Left to release the keyboard";
    ASSERT_FALSE(title.empty());
    for (bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced ? "enhanced session" : "basic session");
        if (enhanced) {
            OnGtk([&] { gtk_button_clicked(GTK_BUTTON(ElementWidget(shown, "EnhancedSessionButton"))); });
            EXPECT_TRUE(PumpUntil([&] {
                auto source = window->DisplayWindow
                                  ? platform::rdp::ScreenSourceOf(GetWindow(window->DisplayWindow, GW_CHILD))
                                  : std::nullopt;
                return source && source->Enhanced;
            }));
        }
        // Clicked into (again, while the session's screen is still coming), the picture holds
        // the keyboard and pointer.
        auto hold = [&] {
            for (int attempt = 0; attempt < 40; ++attempt) {
                auto [x, y] = MiddleOfThePicture(shown);
                EXPECT_TRUE(ClickThroughServer(server, x, y));
                if (WaitOnGtk([&] { return InputHeldByAnother(server); }, [&] { Pump(); },
                              std::chrono::milliseconds(500)))
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(hold()) << "the session never took the keyboard";
        EXPECT_TRUE(WaitOnGtk([&] { return ShownTitle(shown).find(hint) != std::string::npos; }, [&] { Pump(); }))
            << ShownTitle(shown);
        EXPECT_EQ(ShownTitle(shown).rfind(title, 0), 0u) << "the program's title stays first";
        CaptureScreenAround(shown, enhanced ? "release-hint-enhanced" : "release-hint");

        // A page opens over the window: the session lets go at once.
        PostMessageW(shown, WM_COMMAND, MainWindowCommands::AboutCommand, 0);
        HWND about = nullptr;
        ASSERT_TRUE(PumpUntil([&] {
            for (const auto& each : platform::windowing::ListTopLevelWindows())
                if (each.owner == shown && each.visible) about = each.window;
            return about != nullptr;
        }));
        EXPECT_TRUE(WaitOnGtk([&] { return !InputHeldByAnother(server); }, [&] { Pump(); }))
            << "the keyboard stayed with the guest behind the page";
        EXPECT_TRUE(WaitOnGtk([&] { return ShownTitle(shown) == title; }, [&] { Pump(); })) << ShownTitle(shown);
        // Nor does it take it back while the page is up.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Pump();
        EXPECT_FALSE(InputHeldByAnother(server));
        OnGtk([&] { gtk_window_close(ScreenEnvironment::Presenter().WindowOf(about)); });
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(about); }));

        // Held again, the release keys give the keyboard back.
        ASSERT_TRUE(hold()) << "the session never took the keyboard again";
        EXPECT_TRUE(PressThroughServer(server, {GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_Left}));
        EXPECT_TRUE(WaitOnGtk([&] { return !InputHeldByAnother(server); }, [&] { Pump(); }))
            << "Ctrl+Alt+Left did not release the keyboard";
        EXPECT_TRUE(WaitOnGtk([&] { return ShownTitle(shown) == title; }, [&] { Pump(); })) << ShownTitle(shown);
    }
    platform::host::SetGuestScreenSockets("Test", {});
}
