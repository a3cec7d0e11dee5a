/*
 * Exercises the COM runtime with a small in-process class: registration, creation by CLSID,
 * interface queries and lifetime, then apartment set-up and the BSTR and VARIANT helpers. A
 * counter raised in the probe's constructor and lowered in its destructor shows whether the
 * reference counts balance.
 */
#include <gtest/gtest.h>

#include <thread>

#include <combaseapi.h>
#include <ocidl.h>
#include <winrt/base.h>

#include "kivotos/RefCounted.h"

namespace {

struct IProbe : IUnknown {
    virtual int Value() noexcept = 0;
};

}  // namespace

// Ties the interface id to the type for __uuidof and IID_PPV_ARGS; it stands at global scope, so
// the unnamed namespace is closed around it.
__CRT_UUID_DECL(IProbe, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);

namespace {

constexpr CLSID ProbeClass{0xAAAAAAAA, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

class Probe : public IProbe, public kivotos::RefCounted {
public:
    // The counter is borrowed and must outlive the object, whose destructor writes to it.
    explicit Probe(int* alive) : alive_(alive) { ++*alive_; }
    ~Probe() override { --*alive_; }
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IProbe)) {
            *object = static_cast<IProbe*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return AddRefImpl(); }
    ULONG Release() noexcept override { return ReleaseImpl(this); }
    int Value() noexcept override { return 42; }

private:
    int* alive_;
};

}  // namespace

TEST(Com, CreatesRegisteredClassesAndCountsReferences) {
    int alive = 0;
    platform::com::RegisterClass(ProbeClass, [&](REFIID iid, void** object) {
        auto* probe = new Probe(&alive);
        HRESULT hr = probe->QueryInterface(iid, object);
        // Gives up the creation reference: the count goes from 1 to 2 in QueryInterface and back
        // to 1, which the caller owns. If the query failed, this call destroys the probe.
        probe->Release();
        return hr;
    });
    {
        winrt::com_ptr<IProbe> probe;
        ASSERT_EQ(CoCreateInstance(ProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(probe.put())), S_OK);
        EXPECT_EQ(probe->Value(), 42);
        auto unknown = probe.as<IUnknown>();
        // For an unsupported interface try_as yields an empty pointer, while as throws.
        EXPECT_FALSE(probe.try_as<IDispatch>());
        EXPECT_THROW(probe.as<IDispatch>(), winrt::hresult_error);
        EXPECT_EQ(alive, 1);
    }
    // Leaving the block released both probe and unknown, and with them the last reference.
    EXPECT_EQ(alive, 0);
    winrt::com_ptr<IProbe> none;
    constexpr CLSID unknownClass{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(CoCreateInstance(unknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(none.put())),
              REGDB_E_CLASSNOTREG);
}

TEST(Com, ApartmentsAndAutomationValues) {
    // Apartments belong to a thread, so a fresh one guarantees that the first call finds none and
    // returns S_OK.
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        // S_OK and S_FALSE both count as successful initialisations and need one CoUninitialize
        // apiece; the refused mode change needs none.
        CoUninitialize();
        CoUninitialize();
    }).join();

    BSTR text = SysAllocString(L"localhost");
    EXPECT_EQ(SysStringLen(text), 9u);
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_BSTR;
    // The variant now owns the string, so VariantClear frees it and text needs no SysFreeString.
    a.bstrVal = text;
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    // The copy has its own allocation, which lets both variants be cleared without freeing one
    // string twice.
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_STREQ(b.bstrVal, L"localhost");
    VariantClear(&a);
    VariantClear(&b);
    EXPECT_EQ(a.vt, VT_EMPTY);
}
