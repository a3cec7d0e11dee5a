// Enable state, activation and focus, user input, the system menu, frame attributes and the
// colour scheme.
#include <atomic>
#include <thread>

#include <dwmapi.h>
#include <uxtheme.h>

#include "WindowTestSupport.h"

using namespace windowing_test;
namespace windowing = platform::windowing;

namespace {

// These tests check which window is active, has the focus or is enabled, and how simulated input
// turns into messages. The User calls of platform::windowing stand in for the person at the
// screen: they queue input, and PumpPending then lets the window procedures handle it, so results
// are checked after pumping. Focus and activation belong to a thread, which is why several tests
// start a second one and hold the two in step with atomic flags. Later tests cover state kept for
// each window, such as its system menu and frame attributes, and notices sent to windows and to
// the presenter.
class InputAndActivation : public WindowingTest {};

// No test code here calls SetFocus: showing a window activates it, and the default handling of
// WM_ACTIVATE gives it the focus.
TEST_F(InputAndActivation, ShowingActivatesAndDefaultActivationTakesFocus) {
    auto& first = MakeBehaviour();
    auto& second = MakeBehaviour();
    HWND a = CreateTestWindow(&first);
    HWND b = CreateTestWindow(&second);
    ShowWindow(a, SW_SHOW);
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(GetForegroundWindow(), a);
    EXPECT_EQ(GetFocus(), a);
    ASSERT_EQ(first.Of(WM_ACTIVATE).size(), 1u);
    // The low word of wParam says how the window became active; it is split off because the high
    // word carries other state.
    EXPECT_EQ(LOWORD(first.Of(WM_ACTIVATE)[0].wParam), WA_ACTIVE);

    ShowWindow(b, SW_SHOW);
    EXPECT_EQ(GetActiveWindow(), b);
    EXPECT_EQ(GetFocus(), b);
    // The first window now has two activation messages, one for gaining and one for losing the
    // active state. In the second, lParam names the window that takes over.
    ASSERT_EQ(first.Of(WM_ACTIVATE).size(), 2u);
    EXPECT_EQ(LOWORD(first.Of(WM_ACTIVATE)[1].wParam), WA_INACTIVE);
    EXPECT_EQ(first.Of(WM_ACTIVATE)[1].lParam, reinterpret_cast<LPARAM>(b));
    EXPECT_EQ(first.Of(WM_KILLFOCUS).size(), 1u);
    EXPECT_EQ(second.Of(WM_SETFOCUS).size(), 1u);

    ShowWindow(a, SW_SHOWNA);
    EXPECT_EQ(GetActiveWindow(), b) << "SW_SHOWNA does not activate";
}

TEST_F(InputAndActivation, FocusMovesBetweenChildrenWithKillAndSet) {
    auto& behaviour = MakeBehaviour();
    auto& childBehaviour = MakeBehaviour();
    HWND top = CreateTestWindow(&behaviour);
    HWND child = CreateTestWindow(&childBehaviour, WS_CHILD | WS_VISIBLE, top);
    ShowWindow(top, SW_SHOW);
    // SetFocus returns the window that had the focus before.
    EXPECT_EQ(SetFocus(child), top);
    EXPECT_EQ(GetFocus(), child);
    ASSERT_EQ(behaviour.Of(WM_KILLFOCUS).size(), 1u);
    // Each side is told about the other: the loser gets the window gaining the focus, and the
    // gainer gets the one losing it.
    EXPECT_EQ(behaviour.Of(WM_KILLFOCUS)[0].wParam, reinterpret_cast<WPARAM>(child));
    ASSERT_EQ(childBehaviour.Of(WM_SETFOCUS).size(), 1u);
    EXPECT_EQ(childBehaviour.Of(WM_SETFOCUS)[0].wParam, reinterpret_cast<WPARAM>(top));

    // Disabling a window takes the keyboard from it; a disabled window cannot take it.
    EXPECT_FALSE(EnableWindow(top, FALSE));
    // The focus was in the child, not in the disabled window itself. Disabling a parent takes the
    // focus from its children too, and SetFocus on the child fails for as long as the parent is
    // disabled.
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(childBehaviour.Of(WM_KILLFOCUS).size(), 1u);
    EXPECT_EQ(SetFocus(child), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_TRUE(EnableWindow(top, TRUE)) << "reports that it was disabled";
    // One message for disabling and one for enabling; the wParam of the second is the new state.
    ASSERT_EQ(behaviour.Of(WM_ENABLE).size(), 2u);
    EXPECT_EQ(behaviour.Of(WM_ENABLE)[1].wParam, static_cast<WPARAM>(TRUE));

    // The last error is kept for each thread, so it is read inside the lambda right after the
    // call; this thread would see its own value instead.
    std::atomic<bool> refused{false};
    std::thread([&] { refused = SetFocus(child) == nullptr && GetLastError() == ERROR_ACCESS_DENIED; }).join();
    EXPECT_TRUE(refused) << "the focus belongs to the window's own thread";
}

TEST_F(InputAndActivation, DestroyingTheActiveOwnedWindowActivatesItsOwner) {
    auto& ownerBehaviour = MakeBehaviour();
    auto& dialogBehaviour = MakeBehaviour();
    HWND owner = CreateTestWindow(&ownerBehaviour);
    ShowWindow(owner, SW_SHOW);
    // Without WS_CHILD the last argument makes the first window the owner, not the parent. The
    // second is a top-level window of its own that can become active.
    HWND dialog = CreateTestWindow(&dialogBehaviour, WS_CAPTION | WS_SYSMENU, owner);
    ShowWindow(dialog, SW_SHOW);
    EXPECT_EQ(GetActiveWindow(), dialog);
    // The active state goes to the owner by itself; no call here hands it over.
    DestroyWindow(dialog);
    EXPECT_EQ(GetActiveWindow(), owner);
    EXPECT_EQ(GetFocus(), owner);
}

// An owner on one thread, a modal page on another: disabling, re-enabling and bringing the
// owner forward cross threads and reach the owner on its own thread.
TEST_F(InputAndActivation, ModalPageOnAnotherThreadDisablesAndReturnsToOwner) {
    auto& ownerBehaviour = MakeBehaviour();
    HWND owner = CreateTestWindow(&ownerBehaviour);
    ShowWindow(owner, SW_SHOW);
    ASSERT_EQ(GetActiveWindow(), owner);
    // Drops the messages from creating and showing the owner, so the two WM_ENABLE counted at the
    // end both come from the page's thread.
    ownerBehaviour.Clear();

    // The two flags hold the threads in step: the page is open from the moment pageOpen is set
    // until this thread sets checked, and the checks of the disabled owner run in between.
    std::atomic<bool> pageOpen{false}, checked{false};
    std::atomic<bool> closeRefused{false};
    HWND page = nullptr;
    std::thread pageThread([&] {
        // Lives on the page thread's stack, which is long enough because the loop below runs until
        // the page is gone.
        Behaviour pageBehaviour;
        // The owner's thread is spinning on pageOpen and handles no messages now. This call must
        // therefore return without waiting for the owner's procedure, or both threads would hang.
        EnableWindow(owner, FALSE);
        page = CreateTestWindow(&pageBehaviour, WS_CAPTION | WS_SYSMENU, owner);
        ShowWindow(page, SW_SHOW);
        pageOpen = true;
        // The person tries to close the owner; it is disabled, so nothing happens.
        closeRefused = !windowing::UserClose(owner);
        while (!checked) std::this_thread::yield();
        // This only queues the close; the loop below carries it out.
        windowing::UserClose(page);
        // IsWindow is tested before each GetMessageW. Once the page is destroyed nothing more need
        // arrive, and another GetMessageW could block for good.
        MSG msg;
        while (IsWindow(page) && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
        // The owner is enabled before it is brought forward, because a disabled window cannot take
        // the keyboard.
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
        // SetActiveWindow works only for windows of the calling thread, so another thread has to
        // use SetForegroundWindow as above.
        EXPECT_EQ(SetActiveWindow(owner), nullptr) << "another thread's window";
    });
    while (!pageOpen) std::this_thread::yield();
    EXPECT_FALSE(IsWindowEnabled(owner));
    // GetActiveWindow answers for the calling thread only. The active page belongs to the other
    // thread, so the answer here is null and not the page.
    EXPECT_EQ(GetActiveWindow(), nullptr) << "the page's thread has the foreground";
    checked = true;
    // After the join the page's thread has made all its calls, and what they left for the owner is
    // waiting for the pump below.
    pageThread.join();
    EXPECT_TRUE(closeRefused);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetForegroundWindow(), owner);
    EXPECT_EQ(GetActiveWindow(), owner);
    // The foreground and the active window have already changed; the focus is checked only after
    // this, since it follows from the owner handling its activation messages.
    PumpPending();
    // Had the refused close left a message behind, the pump would have handled it and the owner
    // would be gone.
    EXPECT_TRUE(IsWindow(owner));
    EXPECT_EQ(GetFocus(), owner) << "activation messages were handled on the owner's thread";
    auto enables = ownerBehaviour.Of(WM_ENABLE);
    ASSERT_EQ(enables.size(), 2u);
    EXPECT_EQ(enables[0].wParam, static_cast<WPARAM>(FALSE));
    EXPECT_EQ(enables[1].wParam, static_cast<WPARAM>(TRUE));
    auto activations = ownerBehaviour.Of(WM_ACTIVATE);
    ASSERT_FALSE(activations.empty());
    // Only the last activation is checked, as the owner also lost the active state when the page
    // opened.
    EXPECT_EQ(LOWORD(activations.back().wParam), WA_ACTIVE);
}

TEST_F(InputAndActivation, AltF4InAChildClosesTheTopLevelWindow) {
    auto& behaviour = MakeBehaviour();
    auto& childBehaviour = MakeBehaviour();
    HWND top = CreateTestWindow(&behaviour);
    HWND child = CreateTestWindow(&childBehaviour, WS_CHILD | WS_VISIBLE, top);
    ShowWindow(top, SW_SHOW);
    SetFocus(child);
    // The key is aimed at the top-level window but goes to the child with the focus. Its default
    // handling passes a close command up to the top-level window, which turns it into WM_CLOSE and
    // is destroyed.
    ASSERT_TRUE(windowing::UserKeyPress(top, VK_F4, windowing::AltKey));
    PumpPending();
    EXPECT_FALSE(IsWindow(top));
    ASSERT_EQ(childBehaviour.Of(WM_SYSKEYDOWN).size(), 2u) << "Alt, then F4, to the focus";
    auto command = behaviour.Of(WM_SYSCOMMAND);
    ASSERT_EQ(command.size(), 1u);
    EXPECT_EQ(command[0].wParam, static_cast<WPARAM>(SC_CLOSE));
    EXPECT_EQ(behaviour.Of(WM_CLOSE).size(), 1u);
}

TEST_F(InputAndActivation, TypedKeysBecomeCharactersWithTheShiftState) {
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    ShowWindow(window, SW_SHOW);
    // The key code is the same in both calls and only the modifier differs, so the case of the
    // letter comes from the Shift state. The second press also shows that the first one released
    // Shift.
    windowing::UserKeyPress(window, 'K', windowing::ShiftKey);
    windowing::UserKeyPress(window, 'K');
    PumpPending();
    auto characters = behaviour.Of(WM_CHAR);
    ASSERT_EQ(characters.size(), 2u);
    EXPECT_EQ(characters[0].wParam, static_cast<WPARAM>(L'K'));
    EXPECT_EQ(characters[1].wParam, static_cast<WPARAM>(L'k'));
    // The high bit is set while a key is down, so zero means that Shift is up again.
    EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
}

TEST_F(InputAndActivation, ClickActivatesUnlessTheWindowDeclines) {
    auto& first = MakeBehaviour();
    auto& second = MakeBehaviour();
    HWND a = CreateTestWindow(&first);
    HWND b = CreateTestWindow(&second);
    ShowWindow(a, SW_SHOW);
    ShowWindow(b, SW_SHOW);
    // The second window was shown last and is active, so the click has a change to make.
    ASSERT_TRUE(windowing::UserClick(a, {10, 10}));
    PumpPending();
    EXPECT_EQ(GetActiveWindow(), a);
    ASSERT_FALSE(first.Of(WM_ACTIVATE).empty());
    // A click is told apart from other ways of becoming active: this is WA_CLICKACTIVE, where
    // showing a window gives WA_ACTIVE.
    EXPECT_EQ(LOWORD(first.Of(WM_ACTIVATE).back().wParam), WA_CLICKACTIVE);
    EXPECT_EQ(first.Of(WM_LBUTTONDOWN).size(), 1u);
    // The point comes back unchanged in lParam, so UserClick takes client coordinates.
    EXPECT_EQ(first.Of(WM_LBUTTONDOWN)[0].lParam, MAKELPARAM(10, 10));

    // The answer to WM_MOUSEACTIVATE decides two things, whether the window becomes active and
    // whether it gets the press. This one declines both.
    second.handle = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATEANDEAT;
        return std::nullopt;
    };
    windowing::UserClick(b, {1, 1});
    PumpPending();
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_TRUE(second.Of(WM_LBUTTONDOWN).empty()) << "eaten";
    // Only the press is eaten; the release still arrives, so a window must be ready for one
    // without the other.
    EXPECT_EQ(second.Of(WM_LBUTTONUP).size(), 1u);
}

// A move the screen saw against a frame the program has left since is not put over the newer one.
TEST_F(InputAndActivation, AMoveFromAFrameTheWindowHasLeftIsNotApplied) {
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    ShowWindow(window, SW_SHOW);
    SetWindowPos(window, nullptr, 100, 100, 400, 300, SWP_NOZORDER);
    // This is the frame the person's move is based on, 100, 100, 500, 400; it goes with the
    // request and is compared when the request is handled.
    RECT seen{};
    GetWindowRect(window, &seen);
    // The screen answers late: the program has moved the window meanwhile.
    ASSERT_TRUE(windowing::UserMoveResize(window, {150, 150, 550, 450}, &seen));
    // The request is still queued, so this move comes first. When the pump reaches the request,
    // the frame no longer matches the one named and the request is dropped, leaving 300 + 500 =
    // 800 as the right edge.
    SetWindowPos(window, nullptr, 300, 200, 500, 400, SWP_NOZORDER);
    PumpPending();
    RECT now{};
    GetWindowRect(window, &now);
    EXPECT_EQ(now.left, 300);
    EXPECT_EQ(now.top, 200);
    EXPECT_EQ(now.right, 800);

    // Seen against the frame it has, or with no frame named, the move is the person's.
    ASSERT_TRUE(windowing::UserMoveResize(window, {10, 20, 410, 320}, &now));
    PumpPending();
    // The same variable served as the named frame, so it is read anew only after the pump has
    // dealt with the request.
    GetWindowRect(window, &now);
    EXPECT_EQ(now.left, 10);
    EXPECT_EQ(now.bottom, 320);
    ASSERT_TRUE(windowing::UserMoveResize(window, {30, 40, 430, 340}));
    PumpPending();
    GetWindowRect(window, &now);
    EXPECT_EQ(now.left, 30);
    EXPECT_EQ(now.top, 40);
}

TEST_F(InputAndActivation, TrimmedSystemMenuKeepsMoveAndClose) {
    auto& behaviour = MakeBehaviour();
    // The menu has all seven entries even though the window has no sizing or minimize style; they
    // are taken out by hand below.
    HWND window = CreateTestWindow(&behaviour, WS_CAPTION | WS_SYSMENU);
    HMENU menu = GetSystemMenu(window, FALSE);
    ASSERT_NE(menu, nullptr);
    // The window has one menu of its own, and asking again returns the same handle; changes made
    // through it last.
    EXPECT_EQ(GetSystemMenu(window, FALSE), menu);
    EXPECT_EQ(GetMenuItemCount(menu), 7);
    // Command 0 is the separator, which has no command of its own. Five of the seven entries go,
    // which leaves two.
    for (UINT item : {0u, static_cast<UINT>(SC_RESTORE), static_cast<UINT>(SC_SIZE), static_cast<UINT>(SC_MINIMIZE),
                      static_cast<UINT>(SC_MAXIMIZE)})
        EXPECT_TRUE(DeleteMenu(menu, item, MF_BYCOMMAND)) << item;
    ASSERT_EQ(GetMenuItemCount(menu), 2);
    EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(SC_MOVE));
    EXPECT_EQ(GetMenuItemID(menu, 1), static_cast<UINT>(SC_CLOSE));
    // An entry that is already gone gives false, so a second delete can be told from the first.
    EXPECT_FALSE(DeleteMenu(menu, SC_SIZE, MF_BYCOMMAND));

    // Commands gone from the menu are refused; a greyed Close is refused too.
    SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_FALSE(IsIconic(window));
    // EnableMenuItem returns the earlier state, not success: enabled here, greyed at the next
    // call, and -1 for a command that is not in the menu.
    EXPECT_EQ(EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(menu, 0x1234, MF_BYCOMMAND), -1);
    // TRUE throws the changed menu away and returns null, so the handle has to be asked for again.
    EXPECT_EQ(GetSystemMenu(window, TRUE), nullptr);
    EXPECT_EQ(GetMenuItemCount(GetSystemMenu(window, FALSE)), 7) << "reverted";
}

TEST_F(InputAndActivation, FrameAttributesAreKeptPerWindow) {
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    DWORD value = 0;
    EXPECT_EQ(DwmGetWindowAttribute(window, DWMWA_SYSTEMBACKDROP_TYPE, &value, sizeof(value)), S_OK);
    EXPECT_EQ(value, static_cast<DWORD>(DWMSBT_AUTO));
    EXPECT_EQ(DwmGetWindowAttribute(window, DWMWA_CAPTION_COLOR, &value, sizeof(value)), S_OK);
    EXPECT_EQ(value, DWMWA_COLOR_DEFAULT);

    struct Case {
        DWORD attribute;
        DWORD value;
    };
    // Each value is written and then read back into the shared variable, which holds the value of
    // the case before until then.
    for (Case c : {Case{DWMWA_USE_IMMERSIVE_DARK_MODE, TRUE}, Case{19 /* dark mode before 19041 */, TRUE},
                   Case{DWMWA_CAPTION_COLOR, 0x202020}, Case{DWMWA_SYSTEMBACKDROP_TYPE, DWMSBT_MAINWINDOW}}) {
        SCOPED_TRACE(c.attribute);
        EXPECT_EQ(DwmSetWindowAttribute(window, c.attribute, &c.value, sizeof(c.value)), S_OK);
        EXPECT_EQ(DwmGetWindowAttribute(window, c.attribute, &value, sizeof(value)), S_OK);
        EXPECT_EQ(value, c.value);
    }
    // The size has to fit the attribute: 2 bytes are too few for a colour. An unknown attribute
    // gives the same error, while a bad window has its own.
    EXPECT_EQ(DwmSetWindowAttribute(window, DWMWA_CAPTION_COLOR, &value, 2), E_INVALIDARG);
    EXPECT_EQ(DwmSetWindowAttribute(window, 999, &value, sizeof(value)), E_INVALIDARG);
    EXPECT_EQ(DwmSetWindowAttribute(reinterpret_cast<HWND>(0x99), DWMWA_CAPTION_COLOR, &value, sizeof(value)),
              E_HANDLE);

    // An older system knows fewer attributes.
    windowing::SetDwmAttributeSupported(DWMWA_CAPTION_COLOR, false);
    EXPECT_EQ(DwmSetWindowAttribute(window, DWMWA_CAPTION_COLOR, &value, sizeof(value)), E_INVALIDARG);
    // An attribute marked as unsupported fails for reading too, although a value was stored for
    // this window above.
    EXPECT_EQ(DwmGetWindowAttribute(window, DWMWA_CAPTION_COLOR, &value, sizeof(value)), E_INVALIDARG);

    // A negative margin extends the frame over the whole client area.
    MARGINS margins{-1, 0, 0, 0};
    EXPECT_EQ(DwmExtendFrameIntoClientArea(window, &margins), S_OK);
    // The extension is optional and is checked before it is read on the next line.
    ASSERT_TRUE(windowing::GetFrameExtension(window));
    EXPECT_EQ(windowing::GetFrameExtension(window)->cxLeftWidth, -1);

    // The first member holds the flags and the second the mask of flags to change. The two flags
    // are 1 and 2, so the kept value is 3.
    WTA_OPTIONS options{WTNCA_NODRAWCAPTION | WTNCA_NODRAWICON, WTNCA_NODRAWCAPTION | WTNCA_NODRAWICON};
    EXPECT_EQ(SetWindowThemeAttribute(window, WTA_NONCLIENT, &options, sizeof(options)), S_OK);
    auto kept = windowing::GetNonClientThemeOptions(window);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->dwFlags, 3u);
    // Four bytes cover only the first of the two members, so the call is refused.
    EXPECT_EQ(SetWindowThemeAttribute(window, WTA_NONCLIENT, &options, 4), E_INVALIDARG);
}

TEST_F(InputAndActivation, ColourSchemeChangeReachesEveryTopLevelWindowOnItsThread) {
    auto& behaviour = MakeBehaviour();
    HWND top = CreateTestWindow(&behaviour);
    // The child shares the Behaviour of its parent, so if children were told as well, the count
    // below would be 2.
    CreateTestWindow(&behaviour, WS_CHILD, top);
    std::atomic<bool> ready{false}, stop{false};
    // Doubles as the signal that the message has arrived: it starts at 0, which is no thread's id,
    // and is set after the text has been stored.
    std::atomic<DWORD> seenOn{0};
    std::wstring seenText;
    std::thread other([&] {
        Behaviour otherBehaviour;
        otherBehaviour.handle = [&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
            if (message == WM_SETTINGCHANGE) {
                // Copies the text while the message is being handled, as lParam only points to it.
                seenText = reinterpret_cast<const wchar_t*>(lParam);
                seenOn = GetCurrentThreadId();
            }
            return std::nullopt;
        };
        HWND window = CreateTestWindow(&otherBehaviour);
        ready = true;
        while (!stop) {
            // Waits at most 10 ms, so the loop notices stop even when no message comes, and wakes
            // early when one does.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            PumpPending();
        }
        // A window has to be destroyed by the thread that made it, and before otherBehaviour goes
        // out of scope.
        DestroyWindow(window);
    });
    while (!ready) std::this_thread::yield();
    // Called only when the other window exists, as a window created later would not be told of the
    // change.
    windowing::SetColorScheme(windowing::ColorScheme::Dark);
    EXPECT_EQ(windowing::GetColorScheme(), windowing::ColorScheme::Dark);
    // Checked without pumping: this thread's own window has handled the message by the time
    // SetColorScheme returns.
    auto changes = behaviour.Of(WM_SETTINGCHANGE);
    ASSERT_EQ(changes.size(), 1u) << "top-level windows only";
    EXPECT_STREQ(reinterpret_cast<const wchar_t*>(changes[0].lParam), L"ImmersiveColorSet");
    while (!seenOn) std::this_thread::yield();
    stop = true;
    // After the join the other thread no longer touches seenText, and it can be compared without a
    // lock.
    other.join();
    EXPECT_NE(seenOn.load(), GetCurrentThreadId());
    EXPECT_EQ(seenText, L"ImmersiveColorSet");
    windowing::SetColorScheme(windowing::ColorScheme::Dark);
    EXPECT_EQ(behaviour.Of(WM_SETTINGCHANGE).size(), 1u) << "no change, no message";
}

// A presenter hears about what happens to windows, after the fact.
TEST_F(InputAndActivation, PresenterIsToldOfChanges) {
    struct Recorder : windowing::Presenter {
        std::mutex mutex;
        std::vector<std::string> events;
        void Add(std::string event) {
            // The lock keeps the list whole should windows on several threads report at once.
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        void WindowCreated(const windowing::WindowDescription&) override { Add("created"); }
        void WindowDestroyed(HWND) override { Add("destroyed"); }
        // Showing and hiding arrive through the same call, so the flag picks the name of the
        // event; the other two flags are not recorded.
        void WindowShown(HWND, bool visible, bool, bool) override { Add(visible ? "shown" : "hidden"); }
        void WindowTextChanged(HWND, const std::wstring&) override { Add("text"); }
        void WindowEnabled(HWND, bool enabled) override { Add(enabled ? "enabled" : "disabled"); }
    };
    auto recorder = std::make_shared<Recorder>();
    // The earlier presenter is kept and put back below, so that the recorder hears of nothing
    // after this test.
    auto previous = windowing::SetPresenter(recorder);
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    ShowWindow(window, SW_SHOW);
    SetWindowTextW(window, L"New");
    EnableWindow(window, FALSE);
    DestroyWindow(window);
    windowing::SetPresenter(previous);
    // Creation reports the window's first text right after the window itself, so "text" comes
    // twice. Destroying a visible window reports it hidden first, then destroyed.
    std::vector<std::string> expected{"created", "text", "shown", "text", "disabled", "hidden", "destroyed"};
    EXPECT_EQ(recorder->events, expected);
}

}  // namespace
