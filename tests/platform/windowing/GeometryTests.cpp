// Frames, moving and sizing, showing states, placement, monitors and DPI.
#include <winbase.h>

#include "WindowTestSupport.h"

using namespace windowing_test;
using platform::windowing::MonitorSettings;

namespace {

// Each test creates a window whose Behaviour records the messages it gets, moves, shows or
// rescales it through the Win32 calls, then compares rectangles and recorded messages with exact
// numbers. Calls in platform::windowing set up what a program cannot, such as the monitors or a
// window's DPI. Clear is called after the set-up calls, so that later counts cover just the step
// under test. The numbers depend on one another: the frame thickness checked in the first test
// explains the client sizes in the later ones.
class Geometry : public WindowingTest {};

// The caption is 23 high at 96 DPI, so an overlapped window needs 8 + 23 = 31 above its client and
// 8 on the other sides. At 144 the parts are scaled one by one: 8 becomes 12 and 23 becomes 34.5,
// rounded to 35, which gives 47.
TEST_F(Geometry, FrameThicknessFollowsStylesAndDpi) {
    struct Case {
        const char* name;
        DWORD style;
        DWORD exStyle;
        UINT dpi;
        RECT expected;  // adjusted from a zero rectangle
    };
    // The extended styles add to the frame as well: the bordered child has 1 for its border and 2
    // for the client edge, 3 in all. A plain pop-up has no frame at any DPI, so its rectangle
    // stays zero.
    const Case cases[] = {
        {"overlapped window", WS_OVERLAPPEDWINDOW, 0, 96, {-8, -31, 8, 8}},
        {"overlapped window at 144", WS_OVERLAPPEDWINDOW, 0, 144, {-12, -47, 12, 12}},
        {"page window", WS_CAPTION | WS_SYSMENU, WS_EX_STATICEDGE | WS_EX_DLGMODALFRAME, 96, {-4, -27, 4, 4}},
        {"pop-up", WS_POPUP, 0, 144, {0, 0, 0, 0}},
        {"bordered child", WS_CHILD | WS_BORDER, WS_EX_CLIENTEDGE, 96, {-3, -3, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty rectangle at the origin makes the adjusted values the frame
        // thickness itself, negative at the left and top.
        RECT rect{0, 0, 0, 0};
        ASSERT_TRUE(AdjustWindowRectExForDpi(&rect, c.style, FALSE, c.exStyle, c.dpi));
        EXPECT_EQ(rect, c.expected);
    }
}

TEST_F(Geometry, MovingSendsPositionChangesAndClientMatchesFrame) {
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    // Creating the window has already recorded messages of its own; without this the exact list
    // below would not match.
    behaviour.Clear();
    ASSERT_TRUE(SetWindowPos(window, nullptr, 100, 50, 816, 639, SWP_NOZORDER | SWP_NOACTIVATE));
    // The order is part of the check: the window may alter the position and the size limits before
    // the move, and hears of the result afterwards.
    std::vector<UINT> expected{WM_WINDOWPOSCHANGING, WM_GETMINMAXINFO, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE};
    EXPECT_EQ(behaviour.Messages(), expected);
    RECT rect, client;
    GetWindowRect(window, &rect);
    GetClientRect(window, &client);
    // The frame is 16 wide and 39 high in all, so 816 x 639 outside leaves a client of 800 x 600.
    EXPECT_EQ(rect, (RECT{100, 50, 916, 689}));
    EXPECT_EQ(client, (RECT{0, 0, 800, 600}));
    EXPECT_EQ(behaviour.Of(WM_SIZE)[0].lParam, MAKELPARAM(800, 600));
    // WM_MOVE carries the client's origin and not the window's: 100 + 8 = 108 and 50 + 31 = 81.
    EXPECT_EQ(behaviour.Of(WM_MOVE)[0].lParam, MAKELPARAM(108, 81));

    behaviour.Clear();
    ASSERT_TRUE(MoveWindow(window, 0, 0, 816, 639, TRUE));
    EXPECT_TRUE(behaviour.Of(WM_SIZE).empty()) << "same size, no WM_SIZE";
    EXPECT_EQ(behaviour.Of(WM_MOVE).size(), 1u);

    // Too small for a framed window: the minimum tracking size holds.
    SetWindowPos(window, nullptr, 0, 0, 10, 10, SWP_NOZORDER | SWP_NOMOVE);
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, 136);
}

TEST_F(Geometry, ChildCoordinatesAreRelativeToParentClient) {
    auto& behaviour = MakeBehaviour();
    HWND parent = CreateTestWindow(&behaviour);
    SetWindowPos(parent, nullptr, 100, 100, 816, 639, SWP_NOZORDER);
    HWND child = CreateTestWindow(&behaviour, WS_CHILD | WS_VISIBLE, parent);
    RECT rect;
    GetWindowRect(child, &rect);
    // The child's position counts from the parent's client origin, which on the screen is 100 + 8
    // = 108 and 100 + 31 = 131.
    EXPECT_EQ(rect, (RECT{108, 131, 108, 131})) << "a default child is empty at the client origin";
    MoveWindow(child, 0, 48, 800, 552, TRUE);
    GetWindowRect(child, &rect);
    // Moved to (0, 48) inside the parent, the child starts at 131 + 48 = 179 and ends at 179 + 552
    // = 731. It has no frame, so its client origin below is the same point.
    EXPECT_EQ(rect, (RECT{108, 179, 908, 731}));
    POINT point{0, 0};
    ClientToScreen(child, &point);
    EXPECT_EQ(point, (POINT{108, 179}));
}

TEST_F(Geometry, MinimizeMaximizeRestoreAndPlacement) {
    // The work area starts 40 below the top of the monitor, which makes workspace and screen
    // coordinates differ. With a strip at the bottom the two would agree, and the placement checks
    // could not tell them apart.
    platform::windowing::SetMonitors({MonitorSettings{{0, 0, 1920, 1080}, {0, 40, 1920, 1080}, 96}});
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    SetWindowPos(window, nullptr, 100, 140, 816, 639, SWP_NOZORDER);
    ShowWindow(window, SW_SHOW);
    behaviour.Clear();

    ShowWindow(window, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(IsZoomed(window));
    RECT client;
    GetClientRect(window, &client);
    // The work area is 1040 high and only the caption's 23 comes off it; the sizing borders take
    // no room from the client, so its width is the full 1920.
    EXPECT_EQ(client, (RECT{0, 0, 1920, 1040 - 23})) << "the client fills the work area below the caption";
    ASSERT_FALSE(behaviour.Of(WM_SIZE).empty());
    EXPECT_EQ(behaviour.Of(WM_SIZE).back().wParam, static_cast<WPARAM>(SIZE_MAXIMIZED));

    ShowWindow(window, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(window));
    // A minimized window no longer counts as maximized, although it was maximized just before.
    EXPECT_FALSE(IsZoomed(window));
    EXPECT_EQ(behaviour.Of(WM_SIZE).back().wParam, static_cast<WPARAM>(SIZE_MINIMIZED));
    GetClientRect(window, &client);
    EXPECT_EQ(client, (RECT{0, 0, 0, 0}));

    WINDOWPLACEMENT placement{sizeof(WINDOWPLACEMENT)};
    ASSERT_TRUE(GetWindowPlacement(window, &placement));
    EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
    // The normal rectangle is kept while the window is minimized. Its top is given from the work
    // area: 140 on the screen less 40 is 100, and the bottom is 779 less 40, or 739.
    EXPECT_EQ(placement.rcNormalPosition, (RECT{100, 100, 916, 739})) << "workspace coordinates";

    ShowWindow(window, SW_RESTORE);
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect, (RECT{100, 140, 916, 779}));
    EXPECT_EQ(behaviour.Of(WM_SIZE).back().wParam, static_cast<WPARAM>(SIZE_RESTORED));

    // The structure read above is used again, so its length is already filled in; only the state
    // and the rectangle change.
    placement.showCmd = SW_SHOWNORMAL;
    placement.rcNormalPosition = {0, 0, 500, 400};
    ASSERT_TRUE(SetWindowPlacement(window, &placement));
    GetWindowRect(window, &rect);
    // The way back adds the 40 again: a top of 0 in workspace coordinates lands at 40 on the
    // screen.
    EXPECT_EQ(rect, (RECT{0, 40, 500, 440}));
}

TEST_F(Geometry, MonitorsWorkAreasAndDisplayModes) {
    // The two monitors stand side by side with different DPI and work areas, so a value taken from
    // the wrong one shows up in the checks.
    platform::windowing::SetMonitors({
        MonitorSettings{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96},
        MonitorSettings{{1920, 0, 4480, 1440}, {1920, 0, 4480, 1400}, 144},
    });
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    SetWindowPos(window, nullptr, 2000, 100, 800, 600, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(GetDpiForWindow(window), 144u) << "moved onto the second monitor";
    // The system DPI stays that of the first monitor while the window's own follows the monitor it
    // is on.
    EXPECT_EQ(GetDpiForSystem(), 96u);

    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONULL);
    ASSERT_NE(monitor, nullptr);
    MONITORINFOEXW info{};
    // The size tells the call which structure it gets; with the size of the longer one the device
    // name is filled in too.
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
    EXPECT_EQ(info.rcWork, (RECT{1920, 0, 4480, 1400}));
    // No flag means that this is not the primary monitor.
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_STREQ(info.szDevice, L"\\\\.\\DISPLAY2");
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    ASSERT_TRUE(EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode));
    // The mode gives the whole monitor and not its work area: 4480 - 1920 = 2560 wide and 1440
    // high.
    EXPECT_EQ(mode.dmPelsWidth, 2560u);
    EXPECT_EQ(mode.dmPelsHeight, 1440u);

    // This rectangle touches neither monitor, so the answer depends on the fallback flag alone.
    RECT far{-5000, -5000, -4000, -4000};
    EXPECT_EQ(MonitorFromRect(&far, MONITOR_DEFAULTTONULL), nullptr);
    EXPECT_NE(MonitorFromRect(&far, MONITOR_DEFAULTTONEAREST), nullptr);
    // A size that matches neither form of the structure makes the call fail.
    info.cbSize = 3;
    EXPECT_FALSE(GetMonitorInfoW(monitor, &info));
}

TEST_F(Geometry, DpiChangeSuggestsScaledRectangleAndDefaultMovesThere) {
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    SetWindowPos(window, nullptr, 100, 100, 480, 320, SWP_NOZORDER | SWP_NOACTIVATE);
    behaviour.Clear();
    RECT suggested{};
    // The rectangle is copied while the message is being handled, as lParam only points to it.
    // Returning nullopt leaves the message to the default handling, which does the move checked
    // below.
    behaviour.handle = [&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (message == WM_DPICHANGED) suggested = *reinterpret_cast<RECT*>(lParam);
        return std::nullopt;
    };
    ASSERT_TRUE(platform::windowing::ChangeWindowDpi(window, 144));
    ASSERT_EQ(behaviour.Of(WM_DPICHANGED).size(), 1u);
    // Both halves of wParam hold the new DPI, one for each axis.
    EXPECT_EQ(behaviour.Of(WM_DPICHANGED)[0].wParam, MAKEWPARAM(144, 144));
    // The corner stays and the size grows by 144 / 96: 480 x 320 becomes 720 x 480, so the right
    // edge is 820 and the bottom 580.
    EXPECT_EQ(suggested, (RECT{100, 100, 820, 580}));
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect, suggested);
    EXPECT_EQ(GetDpiForWindow(window), 144u);

    // From another thread the change reaches the window on its own thread.
    std::thread([&] { platform::windowing::ChangeWindowDpi(window, 96); }).join();
    // The other thread has finished, yet the count is still 1: the change waits until this thread
    // pumps its messages.
    EXPECT_EQ(behaviour.Of(WM_DPICHANGED).size(), 1u);
    PumpPending();
    EXPECT_EQ(behaviour.Of(WM_DPICHANGED).size(), 2u);
    EXPECT_EQ(GetDpiForWindow(window), 96u);
}

TEST_F(Geometry, SystemMetricsScaleWithDpi) {
    EXPECT_EQ(GetSystemMetricsForDpi(SM_CYCAPTION, 96), 23);
    EXPECT_EQ(GetSystemMetricsForDpi(SM_CYCAPTION, 192), 46);
    // The thin border does not grow with the DPI, unlike the caption, which doubles from 23 to 46.
    EXPECT_EQ(GetSystemMetricsForDpi(SM_CXBORDER, 192), 1);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(MulDiv(48, 144, 96), 72);
    EXPECT_EQ(MulDiv(5, 1, 2), 3) << "rounds half away from zero";
    EXPECT_EQ(MulDiv(-5, 1, 2), -3);
    // A zero divisor gives -1 instead of a fault, so a caller cannot tell it from a true result of
    // -1.
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

TEST_F(Geometry, ShowingPaintsWithTheClassBackground) {
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    // ShowWindow returns whether the window was visible before the call, not whether it succeeded;
    // hence false here and true when it is hidden at the end.
    EXPECT_FALSE(ShowWindow(window, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(platform::windowing::NeedsPaint(window));
    // UpdateWindow paints at once, without a message loop, so the fill can be checked on the next
    // lines.
    UpdateWindow(window);
    EXPECT_FALSE(platform::windowing::NeedsPaint(window));
    auto fill = platform::windowing::GetLastFill(window);
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->color, 0x000000u);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(fill->rect, client);
    EXPECT_EQ(behaviour.Of(WM_ERASEBKGND).size(), 1u);

    // FALSE asks for painting without erasing: the pump brings a second WM_PAINT while the count
    // of WM_ERASEBKGND stays at 1.
    InvalidateRect(window, nullptr, FALSE);
    PumpPending();
    EXPECT_EQ(behaviour.Of(WM_PAINT).size(), 2u);
    EXPECT_EQ(behaviour.Of(WM_ERASEBKGND).size(), 1u) << "no erasing asked for";
    EXPECT_TRUE(ShowWindow(window, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(window));
}

}  // namespace

namespace {

// Full screen as the main window does it: a pop-up style over the monitor, then back.
TEST_F(Geometry, StyleChangeTakesEffectWithTheNextMoveAndRestoresExactly) {
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    SetWindowPos(window, nullptr, 100, 100, 1040, 855, SWP_NOZORDER);
    ShowWindow(window, SW_SHOW);
    RECT saved;
    GetWindowRect(window, &saved);
    // Read after the window is shown, so the saved style includes the visible bit and putting it
    // back does not hide the window.
    LONG_PTR savedStyle = GetWindowLongPtrW(window, GWL_STYLE);

    SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP | WS_VISIBLE);
    RECT client;
    GetClientRect(window, &client);
    // Only the style bits have changed so far. The client is still the framed one: 1040 - 16 =
    // 1024 and 855 - 39 = 816.
    EXPECT_EQ(client, (RECT{0, 0, 1024, 816})) << "the old frame until the window is moved";
    // SWP_FRAMECHANGED has the frame worked out anew from the new style; a pop-up has none, so
    // client and window are the same size. SWP_NOZORDER is left out, so the null second argument
    // puts the window on top.
    SetWindowPos(window, nullptr, 0, 0, 1920, 1080, SWP_FRAMECHANGED | SWP_NOACTIVATE);
    GetClientRect(window, &client);
    EXPECT_EQ(client, (RECT{0, 0, 1920, 1080}));
    EXPECT_EQ(behaviour.Of(WM_SIZE).back().lParam, MAKELPARAM(1920, 1080));

    SetWindowLongPtrW(window, GWL_STYLE, savedStyle);
    SetWindowPos(window, nullptr, saved.left, saved.top, saved.right - saved.left, saved.bottom - saved.top,
                 SWP_NOACTIVATE | SWP_NOZORDER);
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect, saved);
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE), savedStyle);
    GetClientRect(window, &client);
    EXPECT_EQ(client, (RECT{0, 0, 1024, 816}));
    // One for each of the two style changes, to the pop-up and back.
    EXPECT_EQ(behaviour.Of(WM_STYLECHANGED).size(), 2u);
}

}  // namespace
