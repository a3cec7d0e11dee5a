/*
 * Builds the whole path from a compute system to a display control, so that a test can connect and
 * look at what the control reports. StartMachine yields the runtime id that goes into the string
 * given to ConnectTo, while MakeHostedControl puts the control in the host window and advises the
 * sink. Connect's result says nothing of the later notifications, so a test follows it with
 * WaitFor, which pumps messages until the sink's log holds the wanted id. MakeHostedControl has to
 * come before ConnectTo, WaitFor and Status, since they use the control or sink unchecked.
 */
#pragma once
// A fixture for tests of the display control: a host of its own with machines started on it,
// a window with an ActiveX host window in it, and a subscriber that records notifications.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <atlhost.h>
#include <combaseapi.h>
#include <mstscax.h>
#include <winrt/base.h>

#include "../host/ComputeTestSupport.h"
#include "../windowing/WindowTestSupport.h"
#include "kivotos/RefCounted.h"
#include "host/console/ConsoleService.h"
#include "platform/host/compute/ComputeHost.h"
#include "platform/testing/RdpTest.h"
#include "rdp/DisconnectReasons.h"

namespace rdptest {

// Records each notification with its arguments in declaration order, and the thread it came on.
class RecordingSink final : public IMsTscAxEvents, public kivotos::RefCounted {
public:
    struct Call {
        DISPID id;
        std::vector<LONG> arguments;
        std::thread::id thread;
    };

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == DIID_IMsTscAxEvents) {
            *object = static_cast<IMsTscAxEvents*>(this);
            // The caller owns the pointer it gets back, so each successful query adds a reference
            // that the caller must release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return AddRefImpl(); }
    ULONG Release() noexcept override { return ReleaseImpl(this); }
    HRESULT GetTypeInfoCount(UINT* count) noexcept override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                   UINT*) noexcept override {
        // The thread is taken here, inside the call, so it is the one the notification was
        // delivered on.
        Call call{id, {}, std::this_thread::get_id()};
        // DISPPARAMS holds arguments last first, so walking from the top index down gives
        // declaration order. With cArgs of 2 the loop visits rgvarg[1] and then rgvarg[0]; with 0
        // it does not run. Arguments of types other than the two below are left out, which shifts
        // the positions of later ones.
        for (UINT i = parameters->cArgs; i-- > 0;) {
            const VARIANT& value = parameters->rgvarg[i];
            if (value.vt == VT_I4) call.arguments.push_back(value.lVal);
            if (value.vt == (VT_BYREF | VT_BOOL)) {
                // The value is recorded before the answer overwrites it, so the log shows what the
                // control passed in, not what the test replied.
                call.arguments.push_back(*value.pboolVal);
                if (answerClose) *value.pboolVal = *answerClose;
            }
        }
        calls.push_back(call);
        // The call is logged first, so a callback that asks Got or Last already finds it. The
        // callback gets the local copy, which stays valid even if a nested notification makes the
        // vector grow.
        if (onCall) onCall(call);
        return S_OK;
    }

    std::vector<DISPID> Ids() const {
        std::vector<DISPID> ids;
        for (const auto& call : calls) ids.push_back(call.id);
        return ids;
    }
    // Searches from the newest back. The pointer goes into the vector, so it must not be kept
    // across another notification; null means the id never came.
    const Call* Last(DISPID id) const {
        for (auto call = calls.rbegin(); call != calls.rend(); ++call)
            if (call->id == id) return &*call;
        return nullptr;
    }
    bool Got(DISPID id) const { return Last(id) != nullptr; }

    std::vector<Call> calls;
    // When set, it is written to by-reference booleans of whatever notification carries one; when
    // empty, the control's own value stands.
    std::optional<VARIANT_BOOL> answerClose;
    std::function<void(const Call&)> onCall;
};

inline winrt::com_ptr<IMsRdpClient> CreateControl() {
    winrt::com_ptr<IMsRdpClient> control;
    // A fatal assertion cannot be used in a function that returns a value, so a failure is only
    // noted here and the caller must check for null.
    EXPECT_EQ(CoCreateInstance(CLSID_MsRdpClient, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMsRdpClient),
                               control.put_void()),
              S_OK);
    return control;
}

// A system string freed at the end of the statement's scope.
class Bstr {
public:
    explicit Bstr(const std::wstring& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(value_); }
    // Two copies would free the same string twice.
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return value_; }

private:
    BSTR value_;
};

class DisplayTest : public computetest::ComputeTest {
protected:
    DisplayTest() {
        // These settings belong to no fixture object, so they are cleared both here and in the
        // destructor to keep one test's settings out of the next.
        platform::rdp::ClearSettingFailures();
        platform::rdp::ResetHostRedirectionSources();
        // Registers the window class that the creation of the host window below names.
        EXPECT_TRUE(AtlAxWinInit());
        frame = windowing_test::CreateTestWindow(&frameBehaviour, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        host = CreateWindowExW(0, AtlAxWindowClassName, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 800,
                               600, frame, nullptr, nullptr, nullptr);
        EXPECT_NE(host, nullptr);
    }
    ~DisplayTest() override {
        sink = nullptr;
        control = nullptr;
        // Runs in the destructor's body, while frameBehaviour, whose address the frame window was
        // given, still exists.
        platform::windowing::ResetThreadWindows();
        platform::rdp::ClearSettingFailures();
        platform::rdp::ResetHostRedirectionSources();
    }

    // A machine started on the host, its console open to this user; returns its runtime id.
    std::string StartMachine(const std::string& id, computetest::TestSystem& system) {
        auto document = MachineDocument(id);
        auto user = platform::host::ConsoleUserSid();
        auto& devices = document["VirtualMachine"]["Devices"];
        // Access is granted on both devices, so the same machine serves a plain and an enhanced
        // session.
        devices["VideoMonitor"]["ConnectionOptions"]["AccessSids"] = {user};
        devices["EnhancedModeVideo"]["ConnectionOptions"]["AccessSids"] = {user};
        EXPECT_EQ(system.Create(id, document).code, S_OK);
        EXPECT_EQ(system.Start().code, S_OK);
        auto machine = platform::host::FindComputeSystem(id);
        // An empty id tells that the machine was not found.
        return machine ? machine->RuntimeId : std::string();
    }

    // The control hosted in the host window with a recording subscriber.
    void MakeHostedControl() {
        control = CreateControl();
        ASSERT_TRUE(control);
        ASSERT_EQ(AtlAxAttachControl(control.get(), host, nullptr), S_OK);
        // attach takes the pointer over without another AddRef.
        sink.attach(new RecordingSink());
        winrt::com_ptr<IConnectionPointContainer> container = control.as<IConnectionPointContainer>();
        ASSERT_EQ(container->FindConnectionPoint(DIID_IMsTscAxEvents, point.put()), S_OK);
        ASSERT_EQ(point->Advise(static_cast<IMsTscAxEvents*>(sink.get()), &cookie), S_OK);
    }

    // The connection target the program sets, then Connect.
    HRESULT ConnectTo(const std::wstring& preconnection, const wchar_t* server = L"localhost", LONG port = 2179) {
        winrt::com_ptr<IMsRdpClientAdvancedSettings> advanced;
        winrt::com_ptr<IMsRdpClientSecuredSettings> secured;
        EXPECT_EQ(control->get_AdvancedSettings(advanced.put()), S_OK);
        EXPECT_EQ(control->get_SecuredSettings(secured.put()), S_OK);
        // The temporary Bstr lives until the end of the full statement, so it covers the call but
        // nothing after it.
        EXPECT_EQ(control->put_Server(Bstr(server)), S_OK);
        EXPECT_EQ(advanced->put_RDPPort(port), S_OK);
        EXPECT_EQ(secured->put_PCB(Bstr(preconnection)), S_OK);
        return control->Connect();
    }

    bool WaitFor(DISPID id) {
        // The whole log is searched, so a notification that came before this call satisfies it at
        // once. To wait for a second one of the same id, clear the sink's calls first.
        return platform::rdp::PumpMessagesUntil([&] { return sink->Got(id); });
    }

    platform::rdp::ControlStatus Status() { return *platform::rdp::DescribeControl(control.get()); }

    windowing_test::Behaviour frameBehaviour;
    HWND frame = nullptr;
    HWND host = nullptr;
    winrt::com_ptr<IMsRdpClient> control;
    winrt::com_ptr<RecordingSink> sink;
    winrt::com_ptr<IConnectionPoint> point;
    DWORD cookie = 0;
};

// Widens byte by byte, which is right for ASCII text such as the ids used here.
inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace rdptest
