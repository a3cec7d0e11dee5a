/*
 * Checks windows made through CWindowImpl: a superclass built on an existing window class, a class
 * of its own, and one whose base class does not exist. Messages first go through the object's
 * message map; what the map does not handle goes on to the base procedure, which records it in the
 * vector that baseMessages points to. The two sides give different answers to the same message, so
 * the result of SendMessageW shows who had the last word. The base class must be registered before
 * a superclass is created from it, which the fixture does for each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <atlwin.h>
#include <errhandlingapi.h>
#include <winerror.h>

#include "platform/testing/WindowingTest.h"

namespace {

// The existing class the superclass is made from: it records what reaches it.
std::vector<UINT>* baseMessages = nullptr;

// Answers WM_USER + 1 with 11, where the superclass answers 22. The pointer is null outside a
// test, while the registered class lives on in the process, so it is checked for each message.
LRESULT CALLBACK BaseProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (baseMessages) baseMessages->push_back(message);
    if (message == WM_USER + 1) return 11;
    return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterBaseClass() {
    WNDCLASSEXW windowClass{sizeof(WNDCLASSEXW)};
    windowClass.lpfnWndProc = BaseProcedure;
    windowClass.lpszClassName = L"Atl.Test.Base";
    // Later calls from SetUp find the class already registered and fail; the result is ignored
    // because the first registration still serves.
    RegisterClassExW(&windowClass);  // once per process
}

class Superclassed final : public ATL::CWindowImpl<Superclassed> {
public:
    static ATL::CWndClassInfo GetWndClassInfo() {
        return ATL::CWndClassInfo::Superclass(L"Atl.Test.Super", L"Atl.Test.Base");
    }
    static std::span<const ATL::MessageMapEntry<Superclassed>> GetMessageMap();

    // The return value counts only while handled stays TRUE. With wParam 1 the 22 is discarded and
    // the base procedure's 11 reaches the sender, though the call is still noted in seen.
    LRESULT OnUser(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
        seen.push_back(L"user");
        if (wParam == 1) handled = FALSE;  // leaves it to the base class
        return 22;
    }
    LRESULT OnCommand(WORD, WORD id, HWND, BOOL&) {
        commands.push_back(id);
        return 0;
    }
    // Keeps the handle because m_hWnd is null by the time the test looks.
    void OnFinalMessage(HWND window) override { finalWindow = window; }

    std::vector<std::wstring> seen;
    std::vector<WORD> commands;
    HWND finalWindow = nullptr;
};

// Defined after the class because it takes the addresses of its members. The array has static
// storage, so the span that GetMessageMap returns stays valid.
constexpr ATL::MessageMapEntry<Superclassed> SuperclassedMap[] = {
    ATL::MessageHandler<Superclassed>(WM_USER + 1, &Superclassed::OnUser),
    ATL::CommandRangeHandler<Superclassed>(100, 102, &Superclassed::OnCommand),
};
std::span<const ATL::MessageMapEntry<Superclassed>> Superclassed::GetMessageMap() { return SuperclassedMap; }

// Names a base class that is not registered in these tests, so creation has nothing to build on.
class Orphan final : public ATL::CWindowImpl<Orphan> {
public:
    static ATL::CWndClassInfo GetWndClassInfo() {
        return ATL::CWndClassInfo::Superclass(L"Atl.Test.Orphan", L"Atl.Test.Missing");
    }
    static std::span<const ATL::MessageMapEntry<Orphan>> GetMessageMap() { return {}; }
};

class OwnClass final : public ATL::CWindowImpl<OwnClass> {
public:
    static ATL::CWndClassInfo GetWndClassInfo() { return ATL::CWndClassInfo::OwnClass(L"Atl.Test.Own"); }
    static std::span<const ATL::MessageMapEntry<OwnClass>> GetMessageMap();
    // Returning -1 from WM_CREATE makes Windows abandon the creation, so refuse has to be set
    // before Create is called.
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) { return refuse ? -1 : 0; }
    bool refuse = false;
};
constexpr ATL::MessageMapEntry<OwnClass> OwnClassMap[] = {
    ATL::MessageHandler<OwnClass>(WM_CREATE, &OwnClass::OnCreate),
};
std::span<const ATL::MessageMapEntry<OwnClass>> OwnClass::GetMessageMap() { return OwnClassMap; }

class WindowImplTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterBaseClass();
        baseMessages = &base;
    }
    void TearDown() override {
        // The global must not keep pointing at the fixture's vector, which is destroyed soon
        // after; a later message would write into freed memory.
        baseMessages = nullptr;
        platform::windowing::ResetThreadWindows();
    }
    std::vector<UINT> base;
};

TEST_F(WindowImplTest, SuperclassHandlesItsMessagesAndLeavesTheRestToTheBaseClass) {
    Superclassed object;
    HWND window = object.Create(nullptr, nullptr, L"Super", WS_OVERLAPPEDWINDOW);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(object.m_hWnd, window);
    EXPECT_EQ(ATL::CWindowImplBase::FromHandle(window), &object);
    // Creation messages reached the base class through the superclass.
    EXPECT_NE(std::find(base.begin(), base.end(), static_cast<UINT>(WM_CREATE)), base.end());

    // Drops the creation messages so that the following comparisons see only what is sent from
    // here on.
    base.clear();
    EXPECT_EQ(SendMessageW(window, WM_USER + 1, 0, 0), 22);  // handled: the base never sees it
    EXPECT_TRUE(base.empty());
    EXPECT_EQ(SendMessageW(window, WM_USER + 1, 1, 0), 11);  // handled = FALSE: the base answers
    EXPECT_EQ(base, std::vector<UINT>{WM_USER + 1});
    EXPECT_EQ(object.seen.size(), 2u);

    // The range 100 to 102 includes both ends: 99 and 103 fall outside it. The 1 in the high word
    // of the third message is the notification code, which does not affect the match.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(99, 0), 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(100, 0), 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(102, 1), 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(103, 0), 0);
    EXPECT_EQ(object.commands, (std::vector<WORD>{100, 102}));

    // Destruction has to undo the binding in both directions: the object forgets its window and
    // the handle no longer leads to the object.
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_EQ(object.finalWindow, window);
    EXPECT_EQ(object.m_hWnd, nullptr);
    EXPECT_EQ(ATL::CWindowImplBase::FromHandle(window), nullptr);
}

TEST_F(WindowImplTest, EachObjectGetsItsOwnWindowAndCreationRefusalsUnbind) {
    Superclassed first, second;
    HWND a = first.Create(nullptr);
    HWND b = second.Create(nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(ATL::CWindowImplBase::FromHandle(b), &second);
    // The object is still bound to window a, so the second Create is refused. The error is read at
    // once, before another call can replace it.
    EXPECT_EQ(first.Create(nullptr), nullptr);  // one object, one window
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    OwnClass refusing;
    refusing.refuse = true;
    EXPECT_EQ(refusing.Create(nullptr), nullptr);
    EXPECT_EQ(refusing.m_hWnd, nullptr);
    // The refusal concerned one object only; another of the same class can still be created.
    OwnClass accepting;
    EXPECT_NE(accepting.Create(nullptr), nullptr);
}

TEST_F(WindowImplTest, SuperclassOfAMissingClassIsNotCreated) {
    Orphan object;
    EXPECT_EQ(object.Create(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
}

}  // namespace
