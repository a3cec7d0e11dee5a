// Classes, creation and destruction, longs, texts, properties and the window hierarchy.
#include "WindowTestSupport.h"

using namespace windowing_test;

namespace {

// Adds no members; the separate type only gives these tests their own suite name, while teardown
// and MakeBehaviour come from the base fixture.
class WindowLifetime : public WindowingTest {};

TEST_F(WindowLifetime, ClassRegistrationErrors) {
    // Makes sure the name is taken whichever test ran first; the registration below then has
    // something to collide with.
    RegisterTestClass();
    WNDCLASSEXW windowClass{sizeof(WNDCLASSEXW)};
    windowClass.lpfnWndProc = RecordingProcedure;
    windowClass.lpszClassName = L"windowing.test";  // names compare without case
    EXPECT_EQ(RegisterClassExW(&windowClass), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    // The name changes together with the size, so this refusal can only come from cbSize and not
    // from the duplicate name tested above.
    windowClass.cbSize = 0;
    windowClass.lpszClassName = L"Windowing.Other";
    EXPECT_EQ(RegisterClassExW(&windowClass), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The same missing class gives two different codes: creating a window reports
    // ERROR_CANNOT_FIND_WND_CLASS, while asking for the class below reports
    // ERROR_CLASS_DOES_NOT_EXIST.
    EXPECT_EQ(CreateWindowExW(0, L"Windowing.Missing", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

    WNDCLASSEXW found{sizeof(WNDCLASSEXW)};
    EXPECT_FALSE(GetClassInfoExW(nullptr, L"Windowing.Missing", &found));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
}

// Works on a class of its own, because unregistering the shared test class would pull it from
// under other windows. A live window blocks removal; once it is destroyed the same call succeeds.
TEST_F(WindowLifetime, ClassWithWindowsCannotBeUnregistered) {
    WNDCLASSEXW windowClass{sizeof(WNDCLASSEXW)};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = L"Windowing.Unregister";
    ASSERT_NE(RegisterClassExW(&windowClass), 0);
    HWND window = CreateWindowExW(0, L"Windowing.Unregister", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(UnregisterClassW(L"Windowing.Unregister", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassW(L"Windowing.Unregister", nullptr));
    // The second removal fails because the first one really freed the name.
    EXPECT_FALSE(UnregisterClassW(L"Windowing.Unregister", nullptr));
}

// A superclass takes the base class's attributes under its own name; what it does not handle
// goes to the base procedure.
LRESULT CALLBACK SuperclassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Must be set before a superclass window is created, since even the creation messages pass through
// it. It sits at namespace scope because a window procedure has no parameter for such context.
WNDPROC baseProcedure = nullptr;

LRESULT CALLBACK SuperclassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Answered here and not forwarded, so the recorder in the base class never sees WM_APP; the
    // test checks that its record of it is empty.
    if (message == WM_APP) return 7;
    return CallWindowProcW(baseProcedure, window, message, wParam, lParam);
}

TEST_F(WindowLifetime, SuperclassForwardsToBaseProcedure) {
    RegisterTestClass();
    WNDCLASSEXW windowClass{sizeof(WNDCLASSEXW)};
    // Fills the structure with the registered class's attributes. Changing only the procedure and
    // the name afterwards is what makes the new class a superclass.
    ASSERT_TRUE(GetClassInfoExW(nullptr, TestClass, &windowClass));
    EXPECT_EQ(windowClass.hbrBackground, GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(windowClass.hCursor, LoadCursorW(nullptr, IDC_ARROW));
    baseProcedure = windowClass.lpfnWndProc;
    windowClass.lpfnWndProc = SuperclassProcedure;
    windowClass.lpszClassName = L"Windowing.Superclass";
    // The registration outlives the test, so a repeated run in one process would fail with a
    // duplicate name. The static keeps the first result instead of registering again.
    static bool registered = RegisterClassExW(&windowClass) != 0;
    ASSERT_TRUE(registered);

    // WM_APP + 1 takes the long way: SuperclassProcedure forwards it, RecordingProcedure records
    // it and this handler answers 9. That also shows the creation parameter reached the base
    // procedure.
    auto& behaviour = MakeBehaviour([](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_APP + 1) return 9;
        return std::nullopt;
    });
    HWND window = CreateWindowExW(0, L"Windowing.Superclass", L"Super", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                  CW_USEDEFAULT, 0, nullptr, nullptr, nullptr, &behaviour);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendMessageW(window, WM_APP, 0, 0), 7);
    EXPECT_EQ(SendMessageW(window, WM_APP + 1, 0, 0), 9);
    EXPECT_TRUE(behaviour.Of(WM_APP).empty());
    EXPECT_EQ(behaviour.Of(WM_CREATE).size(), 1u);
    wchar_t name[64];
    // The returned length leaves out the terminator: "Windowing." has 10 characters and
    // "Superclass" another 10, which gives 20.
    EXPECT_EQ(GetClassNameW(window, name, 64), 20);
    EXPECT_STREQ(name, L"Windowing.Superclass");
}

TEST_F(WindowLifetime, CreationSendsCreateStructThenSizeAndMove) {
    auto& behaviour = MakeBehaviour();
    RegisterTestClass();
    LPVOID seen = nullptr;
    // Set before the window is created, because WM_CREATE arrives while CreateWindowExW is still
    // running.
    behaviour.handle = [&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (message == WM_CREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            // Kept only to show that the handler ran: without WM_CREATE the checks below would be
            // skipped silently. The structure belongs to the creation call, so the pointer must
            // not be followed later.
            seen = create;
            EXPECT_STREQ(create->lpszName, L"Title");
            EXPECT_EQ(create->cx, 300);
            EXPECT_EQ(create->style, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
        }
        return std::nullopt;
    };
    HWND window = CreateWindowExW(0, TestClass, L"Title", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, nullptr, nullptr,
                                  nullptr, &behaviour);
    ASSERT_NE(window, nullptr);
    EXPECT_NE(seen, nullptr);
    auto messages = behaviour.Messages();
    // (WM_GETMINMAXINFO comes first, before the recorder knows the window.)
    std::vector<UINT> expected{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE};
    EXPECT_EQ(messages, expected);
    RECT client;
    GetClientRect(window, &client);
    // WM_SIZE packs the client width into the low word and the height into the high word. It is
    // compared with the client rectangle, not with 300 by 200, which is the outer size including
    // the frame.
    EXPECT_EQ(behaviour.Of(WM_SIZE)[0].lParam, MAKELPARAM(client.right, client.bottom));
    EXPECT_FALSE(IsWindowVisible(window));

    wchar_t text[16];
    EXPECT_EQ(GetWindowTextW(window, text, 16), 5);
    EXPECT_STREQ(text, L"Title");
    // A buffer of 3 has room for two characters and the terminator, so "Title" is cut to "Ti" and
    // the result is 2.
    EXPECT_EQ(GetWindowTextW(window, text, 3), 2);
    EXPECT_STREQ(text, L"Ti");
    EXPECT_TRUE(SetWindowTextW(window, L"Other"));
    EXPECT_EQ(GetWindowTextLengthW(window), 5);
}

TEST_F(WindowLifetime, RefusedCreationFailsAndCleansUp) {
    // Each message has its own refusing answer: FALSE for WM_NCCREATE, -1 for WM_CREATE. A window
    // refused at the first gets only WM_NCDESTROY; one refused at the second gets WM_DESTROY
    // before it.
    struct Case {
        UINT refuseAt;
        LRESULT answer;
        std::vector<UINT> tail;  // what the window sees after the refusal
    };
    const Case cases[] = {
        {WM_NCCREATE, FALSE, {WM_NCDESTROY}},
        {WM_CREATE, -1, {WM_DESTROY, WM_NCDESTROY}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refuseAt);
        auto& behaviour = MakeBehaviour([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (message == c.refuseAt) return c.answer;
            return std::nullopt;
        });
        // Clears any error left by an earlier call, which would otherwise satisfy the nonzero
        // check below.
        SetLastError(0);
        EXPECT_EQ(CreateTestWindow(&behaviour), nullptr);
        EXPECT_NE(GetLastError(), 0u) << "a caller reports the last error";
        auto messages = behaviour.Messages();
        // Guards the iterator arithmetic that follows: with fewer messages than the tail, end()
        // minus its size would point before the first element.
        ASSERT_GE(messages.size(), c.tail.size());
        EXPECT_EQ(std::vector<UINT>(messages.end() - static_cast<std::ptrdiff_t>(c.tail.size()), messages.end()),
                  c.tail);
        EXPECT_TRUE(platform::windowing::ListTopLevelWindows(GetCurrentThreadId()).empty());
    }
}

TEST_F(WindowLifetime, ExceptionFromCreateLeavesNoWindow) {
    // RecordingProcedure catches nothing, so the exception leaves through it and has to come out
    // of CreateWindowExW unchanged. The half-made window must still be gone from the thread's
    // list.
    auto& behaviour = MakeBehaviour([](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_CREATE) throw std::runtime_error("no island");
        return std::nullopt;
    });
    EXPECT_THROW(CreateTestWindow(&behaviour), std::runtime_error);
    EXPECT_TRUE(platform::windowing::ListTopLevelWindows(GetCurrentThreadId()).empty());
}

TEST_F(WindowLifetime, DestroyOrderOwnedThenWindowThenChildren) {
    std::vector<std::pair<std::string, UINT>> order;
    std::mutex orderMutex;
    // Builds one handler per window. The name is captured by value because the parameter ends with
    // this call; the list and its mutex are captured by reference so that all four windows write
    // into one sequence.
    auto recorder = [&](std::string name) {
        return [&order, &orderMutex, name](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (message == WM_DESTROY || message == WM_NCDESTROY) {
                std::lock_guard lock(orderMutex);
                order.emplace_back(name, message);
            }
            // Recording must not answer the message, so default processing still takes place.
            return std::nullopt;
        };
    };
    auto& ownerBehaviour = MakeBehaviour(recorder("owner"));
    auto& childBehaviour = MakeBehaviour(recorder("child"));
    auto& grandchildBehaviour = MakeBehaviour(recorder("grandchild"));
    auto& ownedBehaviour = MakeBehaviour(recorder("owned"));
    HWND owner = CreateTestWindow(&ownerBehaviour);
    HWND child = CreateTestWindow(&childBehaviour, WS_CHILD, owner);
    HWND grandchild = CreateTestWindow(&grandchildBehaviour, WS_CHILD, child);
    HWND owned = CreateTestWindow(&ownedBehaviour, WS_CAPTION | WS_SYSMENU, child);  // owner is the root
    ASSERT_TRUE(owner && child && grandchild && owned);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
    EXPECT_EQ(GetAncestor(grandchild, GA_ROOT), owner);
    EXPECT_EQ(GetAncestor(grandchild, GA_PARENT), child);
    EXPECT_EQ(GetAncestor(owned, GA_ROOT), owned) << "owned windows are top-level";
    EXPECT_EQ(GetParent(owned), nullptr) << "an overlapped owned window has no parent";
    EXPECT_EQ(GetParent(grandchild), child);
    EXPECT_TRUE(IsChild(owner, grandchild));

    EXPECT_TRUE(DestroyWindow(owner));
    // The owned window goes completely before its owner hears anything. Then WM_DESTROY runs from
    // the owner down to the grandchild, and WM_NCDESTROY comes back up from the grandchild to the
    // owner, so a parent's last message follows those of its children.
    std::vector<std::pair<std::string, UINT>> expected{
        {"owned", WM_DESTROY},      {"owned", WM_NCDESTROY},      {"owner", WM_DESTROY},   {"child", WM_DESTROY},
        {"grandchild", WM_DESTROY}, {"grandchild", WM_NCDESTROY}, {"child", WM_NCDESTROY}, {"owner", WM_NCDESTROY},
    };
    EXPECT_EQ(order, expected);
    for (HWND window : {owner, child, grandchild, owned}) EXPECT_FALSE(IsWindow(window));
    // The handle is already dead here, so a second destruction fails instead of doing nothing
    // quietly.
    EXPECT_FALSE(DestroyWindow(owner));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowLifetime, PopupOwnerChainGivesRootOwner) {
    auto& behaviour = MakeBehaviour();
    HWND owner = CreateTestWindow(&behaviour);
    HWND popup = CreateTestWindow(&behaviour, WS_POPUP, owner);
    HWND second = CreateTestWindow(&behaviour, WS_POPUP, popup);
    // GetParent reports the owner for a WS_POPUP window, unlike the overlapped owned window in the
    // destruction test, where it gives null.
    EXPECT_EQ(GetParent(second), popup);
    // GA_ROOTOWNER follows owners as well as parents, from second through popup to owner. GA_ROOT
    // follows parents only and therefore stops at second itself.
    EXPECT_EQ(GetAncestor(second, GA_ROOTOWNER), owner);
    EXPECT_EQ(GetAncestor(second, GA_ROOT), second);
}

TEST_F(WindowLifetime, ChildWithoutParentIsRefused) {
    auto& behaviour = MakeBehaviour();
    // The parent argument defaults to null, so passing WS_CHILD alone produces the forbidden
    // combination.
    EXPECT_EQ(CreateTestWindow(&behaviour, WS_CHILD), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
}

TEST_F(WindowLifetime, DefaultCloseDestroysAndSystemCloseSendsClose) {
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    // With no handler set, both steps are default processing: SC_CLOSE sends WM_CLOSE, which
    // destroys the window. SendMessageW returns only after that, so the handle can be checked at
    // once.
    SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(window));
    auto messages = behaviour.Messages();
    auto close = std::find(messages.begin(), messages.end(), static_cast<UINT>(WM_CLOSE));
    ASSERT_NE(close, messages.end());
    // Searching from the position of WM_CLOSE makes the order count: a WM_DESTROY recorded before
    // it would not be found.
    EXPECT_NE(std::find(close, messages.end(), static_cast<UINT>(WM_DESTROY)), messages.end());
}

TEST_F(WindowLifetime, DestroyFromAnotherThreadIsRefused) {
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour);
    // Starts as TRUE so that the later check for FALSE can only pass if the thread stored its
    // result.
    BOOL result = TRUE;
    DWORD error = 0;
    std::thread([&] {
        result = DestroyWindow(window);
        // The last error belongs to the calling thread, so it has to be read here and carried out
        // in a variable.
        error = GetLastError();
    }).join();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(WindowLifetime, LongsAndProperties) {
    auto& behaviour = MakeBehaviour();
    HWND window = CreateTestWindow(&behaviour, WS_OVERLAPPEDWINDOW, nullptr, L"", WS_EX_STATICEDGE);
    // Masked, because the window may carry style bits beyond those requested.
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_STATICEDGE);
    // RecordingProcedure put the creation parameter there on WM_NCCREATE.
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&behaviour));

    // Subclassing replaces the procedure and hands back the previous one.
    static WNDPROC previous;
    // The unary plus turns the lambda into a plain function pointer, which works only without
    // captures. That is why previous is static: the lambda can use it without capturing it.
    previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC,
                          reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                              if (m == WM_APP) return 5;
                              return CallWindowProcW(previous, w, m, wp, lp);
                          })));
    EXPECT_EQ(previous, RecordingProcedure);
    EXPECT_EQ(SendMessageW(window, WM_APP, 0, 0), 5);

    // A result of 0 may be a stored zero or a failure, so the error is cleared first to tell them
    // apart. Index 0 is invalid because the class was registered without extra window bytes.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(window, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));

    int value = 0;
    EXPECT_EQ(GetPropW(window, L"XamlWindowSource"), nullptr);
    EXPECT_TRUE(SetPropW(window, L"XamlWindowSource", &value));
    EXPECT_EQ(GetPropW(window, L"XamlWindowSource"), &value);
    // A property is just a handle-sized value, so a number can be stored as well as a pointer.
    EXPECT_TRUE(SetPropW(window, L"BackgroundFallbackColor", reinterpret_cast<HANDLE>(0x202020)));
    EXPECT_EQ(GetPropW(window, L"BackgroundFallbackColor"), reinterpret_cast<HANDLE>(0x202020));
    EXPECT_EQ(RemovePropW(window, L"XamlWindowSource"), &value);
    EXPECT_EQ(GetPropW(window, L"XamlWindowSource"), nullptr);
    EXPECT_EQ(RemovePropW(window, L"XamlWindowSource"), nullptr);
    DestroyWindow(window);
    // Once the window is destroyed, setting fails, and the colour property that was never removed
    // can no longer be read.
    EXPECT_FALSE(SetPropW(window, L"X", &value));
    EXPECT_EQ(GetPropW(window, L"BackgroundFallbackColor"), nullptr);
}

TEST_F(WindowLifetime, TestInterfaceListsTopLevelWindows) {
    auto& behaviour = MakeBehaviour();
    HWND first = CreateTestWindow(&behaviour, WS_OVERLAPPEDWINDOW, nullptr, L"First");
    // Must stay out of the top-level list, though FindWindows still finds it by class and text at
    // the end.
    CreateTestWindow(&behaviour, WS_CHILD, first, L"Child");
    HWND second = CreateTestWindow(&behaviour, WS_POPUP, first, L"Second");
    std::thread([&] {
        // The window holds a bare pointer to this local, so it is destroyed before the lambda
        // returns.
        Behaviour other;
        HWND elsewhere = CreateTestWindow(&other, WS_OVERLAPPEDWINDOW, nullptr, L"Elsewhere");
        // One, although the test thread has windows open at this moment: the list covers only the
        // thread asked for.
        EXPECT_EQ(platform::windowing::ListTopLevelWindows(GetCurrentThreadId()).size(), 1u);
        DestroyWindow(elsewhere);
    }).join();
    auto windows = platform::windowing::ListTopLevelWindows(GetCurrentThreadId());
    // Stops the test before the indexing below if either window is missing from the list.
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].window, first);
    EXPECT_EQ(windows[0].text, L"First");
    EXPECT_EQ(windows[0].className, TestClass);
    EXPECT_EQ(windows[1].window, second);
    EXPECT_EQ(windows[1].owner, first);
    EXPECT_EQ(platform::windowing::FindWindows(TestClass, std::wstring(L"Child")).size(), 1u);
}

}  // namespace
