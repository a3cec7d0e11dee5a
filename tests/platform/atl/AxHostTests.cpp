/*
 * Checks how an atlaxwin140 window hosts a COM control, from attaching it to destroying the
 * window. The fixture makes a frame with a 640x480 host child and a recording control; the tests
 * attach that control through AtlAxAttachControl, then move, focus or destroy the window. They
 * compare the calls the control logged and the references it still holds. A references value of 0
 * means that only the test's own pointer is left, so the host has kept nothing.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <atlhost.h>
#include <winrt/base.h>

#include "../windowing/WindowTestSupport.h"
#include "kivotos/RefCounted.h"

namespace {

// A control that records what its host tells it; with `hostable` false it is a plain object.
class TestControl final : public IAxHostedControl, public kivotos::RefCounted {
public:
    explicit TestControl(bool hostable = true) : hostable_(hostable) {}

    // With hostable_ false the request for IAxHostedControl fails while IUnknown still succeeds,
    // so a host can hold the object but has no interface to notify it through.
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (iid == __uuidof(IUnknown) || (hostable_ && iid == __uuidof(IAxHostedControl))) {
            *object = static_cast<IAxHostedControl*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override {
        ++references;
        return AddRefImpl();
    }
    ULONG Release() noexcept override {
        // Counted before ReleaseImpl because that call can destroy the object, after which the
        // member must not be touched.
        --references;
        return ReleaseImpl(this);
    }
    HRESULT SetHostWindow(HWND window) noexcept override {
        told.push_back("host");
        host = window;
        return S_OK;
    }
    HRESULT LeaveHostWindow(HWND window) noexcept override {
        told.push_back("leave");
        // Leaving a window other than the current one is logged but keeps host as it is.
        if (window == host) host = nullptr;
        return S_OK;
    }
    HRESULT OnHostSize(int w, int h) noexcept override {
        told.push_back("size");
        width = w;
        height = h;
        return S_OK;
    }
    HRESULT OnHostFocus() noexcept override {
        told.push_back("focus");
        return S_OK;
    }

    int references = 0;  // besides the creator's
    std::vector<std::string> told;
    HWND host = nullptr;
    // -1 marks a size that was never reported, which a real size of 0 could not.
    int width = -1, height = -1;

private:
    bool hostable_;
};

class AxHost : public windowing_test::WindowingTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(AtlAxWinInit());
        ASSERT_TRUE(AtlAxWinInit()) << "registering again finds the class there";
        frame = windowing_test::CreateTestWindow(&behaviour, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        host = CreateWindowExW(0, L"atlaxwin140", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 640, 480, frame, nullptr,
                               nullptr, nullptr);
        ASSERT_NE(host, nullptr);
        // attach takes over the reference the object is born with and does not call AddRef, so
        // references still reads 0 here.
        control.attach(new TestControl());
    }

    windowing_test::Behaviour behaviour;
    HWND frame = nullptr;
    HWND host = nullptr;
    winrt::com_ptr<TestControl> control;
};

TEST_F(AxHost, TheHostedControlFillsTheWindowTakesItsFocusAndIsReleasedWithIt) {
    winrt::com_ptr<IUnknown> container;
    ASSERT_EQ(AtlAxAttachControl(static_cast<IAxHostedControl*>(control.get()), host, container.put()), S_OK);
    EXPECT_EQ(control->host, host);
    // The order matters: the control learns its window first and then its size, which arrives at
    // attaching without any resize.
    EXPECT_EQ(control->told, (std::vector<std::string>{"host", "size"}));
    EXPECT_EQ(control->width, 640);
    EXPECT_EQ(control->height, 480);

    winrt::com_ptr<IUnknown> hosted;
    ASSERT_EQ(AtlAxGetControl(host, hosted.put()), S_OK);
    // COM identity is compared on the IUnknown pointer, and this cast follows the same base that
    // QueryInterface hands out.
    EXPECT_EQ(hosted.get(), static_cast<IUnknown*>(static_cast<IAxHostedControl*>(control.get())));
    auto site = container.as<IAxHostSite>();
    winrt::com_ptr<IAxHostedControl> queried;
    EXPECT_EQ(site->QueryControl(__uuidof(IAxHostedControl), queried.put_void()), S_OK);
    HWND siteWindow = nullptr;
    EXPECT_EQ(site->GetHostWindow(&siteWindow), S_OK);
    EXPECT_EQ(siteWindow, host);
    // Both pointers hold a counted reference on the control. Unless they are dropped here,
    // references could not reach 0 after the window is destroyed, and hosted is filled again at
    // the end.
    hosted = nullptr;
    queried = nullptr;

    // The window belongs to this thread, so its size message is handled inside the call and the
    // result can be checked without a message loop.
    ASSERT_TRUE(MoveWindow(host, 0, 0, 320, 200, TRUE));
    EXPECT_EQ(control->width, 320);
    EXPECT_EQ(control->height, 200);
    SetFocus(host);
    EXPECT_EQ(control->told.back(), "focus");

    ASSERT_TRUE(DestroyWindow(host));
    EXPECT_EQ(control->told.back(), "leave");
    EXPECT_EQ(control->host, nullptr);
    EXPECT_EQ(control->references, 0) << "the window let the control go";
    EXPECT_EQ(site->GetHostWindow(&siteWindow), S_OK);
    EXPECT_EQ(siteWindow, nullptr) << "the host object outlives its window without leading back to it";
    EXPECT_EQ(site->QueryControl(__uuidof(IUnknown), hosted.put_void()), E_FAIL);
}

TEST_F(AxHost, AttachingAnotherControlLetsTheFirstGo) {
    winrt::com_ptr<TestControl> plain;
    plain.attach(new TestControl(false));
    ASSERT_EQ(AtlAxAttachControl(static_cast<IAxHostedControl*>(control.get()), host, nullptr), S_OK);
    // Replaces the hosted control without destroying the window; the first must hear "leave" and
    // lose the host's reference.
    ASSERT_EQ(AtlAxAttachControl(static_cast<IAxHostedControl*>(plain.get()), host, nullptr), S_OK);
    EXPECT_EQ(control->told.back(), "leave");
    EXPECT_EQ(control->references, 0);
    EXPECT_EQ(plain->references, 1) << "a control that does not hear its host is held all the same";
    EXPECT_TRUE(plain->told.empty());
    ASSERT_TRUE(DestroyWindow(host));
    EXPECT_EQ(plain->references, 0);
}

TEST_F(AxHost, RefusesWhatItCannotHost) {
    // A borrowed pointer that adds no reference; the fixture's control keeps the object alive,
    // also while the other thread uses it.
    auto* unknown = static_cast<IUnknown*>(static_cast<IAxHostedControl*>(control.get()));
    EXPECT_EQ(AtlAxAttachControl(nullptr, host, nullptr), E_INVALIDARG);
    EXPECT_EQ(AtlAxAttachControl(unknown, frame, nullptr), E_INVALIDARG) << "not a host window";
    EXPECT_EQ(AtlAxAttachControl(unknown, nullptr, nullptr), E_INVALIDARG);
    winrt::com_ptr<IUnknown> none;
    EXPECT_EQ(AtlAxGetControl(host, none.put()), E_FAIL) << "it hosts nothing yet";
    EXPECT_EQ(AtlAxGetControl(frame, none.put()), E_FAIL);
    EXPECT_EQ(AtlAxGetControl(host, nullptr), E_POINTER);

    HRESULT fromAnotherThread = S_OK;
    // The join makes the result complete before it is read. The host window was created on the
    // test's thread, so attaching from this one is refused.
    std::thread([&] { fromAnotherThread = AtlAxAttachControl(unknown, host, nullptr); }).join();
    EXPECT_EQ(fromAnotherThread, RPC_E_WRONG_THREAD);
    // None of the refused calls may leave a reference behind.
    EXPECT_EQ(control->references, 0);
}

}  // namespace
