/*
 * Lets a window of one registered class hold a COM control. The window procedure creates a site
 * object at WM_CREATE, stores its address in the window's extra bytes, forwards size and focus to
 * it, and drops the window's reference at WM_NCDESTROY. The free functions at the end find that
 * site through the window handle, so the class must be registered and the window created before a
 * control can be attached. A caller that keeps the returned container can make the site outlive
 * its window.
 */
#include <atlhost.h>

#include <cwctype>
#include <mutex>
#include <new>
#include <string_view>

#include <errhandlingapi.h>
#include <processthreadsapi.h>
#include <winrt/base.h>

#include "kivotos/RefCounted.h"

namespace {

// The host object of one host window: holds the control while the window lives.
class AxHostSite final : public IAxHostSite, public kivotos::RefCounted {
public:
    explicit AxHostSite(HWND window) : window_(window) {}

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IAxHostSite)) {
            *object = static_cast<IAxHostSite*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return AddRefImpl(); }
    ULONG Release() noexcept override { return ReleaseImpl(this); }

    HRESULT QueryControl(REFIID iid, void** object) noexcept override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!control_) return E_FAIL;
        return control_->QueryInterface(iid, object);
    }
    HRESULT GetHostWindow(HWND* window) noexcept override {
        if (!window) return E_POINTER;
        *window = window_;
        return S_OK;
    }

    IUnknown* Control() const noexcept { return control_.get(); }

    void Attach(IUnknown* control) {
        // The new control is held before the old one is let go: attaching the control that is
        // already here could otherwise release its last reference.
        winrt::com_ptr<IUnknown> kept;
        kept.copy_from(control);
        LetGo();
        control_ = kept;
        // A control without IAxHostedControl is still kept and can be fetched; it just gets no
        // window, size or focus calls.
        hosted_ = kept.try_as<IAxHostedControl>();
        if (!hosted_) return;
        hosted_->SetHostWindow(window_);
        // The window may have got its size and focus before the control arrived, and no message
        // would repeat them, so both are passed on now.
        RECT client{};
        if (GetClientRect(window_, &client))
            hosted_->OnHostSize(client.right - client.left, client.bottom - client.top);
        if (GetFocus() == window_) hosted_->OnHostFocus();
    }

    // The window is going away, or takes another control: the control leaves it.
    void LetGo() noexcept {
        // The members are emptied before the control is called, so a call back into the site finds
        // no control and a second LetGo does nothing. The locals keep the control alive until
        // LeaveHostWindow returns.
        auto hosted = std::move(hosted_);
        auto control = std::move(control_);
        if (hosted) hosted->LeaveHostWindow(window_);
    }

    void WindowDestroyed() noexcept {
        // LetGo still needs the handle, so it is cleared afterwards; GetHostWindow then hands out
        // null.
        LetGo();
        window_ = nullptr;
    }

    void Size(int width, int height) noexcept {
        if (hosted_) hosted_->OnHostSize(width, height);
    }
    void Focus() noexcept {
        if (hosted_) hosted_->OnHostFocus();
    }

private:
    ~AxHostSite() override = default;
    // ReleaseImpl deletes through the derived type and needs access to its private destructor.
    friend class kivotos::RefCounted;

    HWND window_;
    winrt::com_ptr<IUnknown> control_;
    winrt::com_ptr<IAxHostedControl> hosted_;
};

constexpr int SiteSlot = 0;

// Guards the read in SiteOf, since another class's extra bytes could hold anything. The system
// ignores case in class names, so the comparison does too.
bool IsHostWindow(HWND window) noexcept {
    if (!IsWindow(window)) return false;
    wchar_t name[64] = {};
    int length = GetClassNameW(window, name, static_cast<int>(std::size(name)));
    std::wstring_view expected = AtlAxWindowClassName;
    if (length != static_cast<int>(expected.size())) return false;
    for (int i = 0; i < length; ++i)
        if (std::towlower(static_cast<std::wint_t>(name[i])) != std::towlower(static_cast<std::wint_t>(expected[i])))
            return false;
    return true;
}

// Null for a foreign window, before WM_CREATE has stored the site and after WM_NCDESTROY has
// cleared it.
AxHostSite* SiteOf(HWND window) noexcept {
    if (!IsHostWindow(window)) return nullptr;
    return reinterpret_cast<AxHostSite*>(GetWindowLongPtrW(window, SiteSlot));
}

LRESULT CALLBACK HostWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        auto* site = new (std::nothrow) AxHostSite(window);
        if (!site) return -1;
        SetWindowLongPtrW(window, SiteSlot, reinterpret_cast<LONG_PTR>(site));
        return 0;
    }
    case WM_SIZE:
        if (auto* site = SiteOf(window)) site->Size(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_SETFOCUS:
        if (auto* site = SiteOf(window)) site->Focus();
        return 0;
    case WM_ERASEBKGND:
        // The control paints the whole area; erasing under it would only flicker.
        if (auto* site = SiteOf(window); site && site->Control()) return 1;
        break;
    case WM_DESTROY:
        if (auto* site = SiteOf(window)) site->WindowDestroyed();
        return 0;
    case WM_NCDESTROY:
        if (auto* site = SiteOf(window)) {
            // Cleared before the release, so that SiteOf cannot return a deleted site.
            SetWindowLongPtrW(window, SiteSlot, 0);
            site->Release();
        }
        break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

BOOL AtlAxWinInit() {
    // Never destroyed: threads still running while the process exits use it.
    static std::mutex& mutex = *new std::mutex;
    std::lock_guard lock(mutex);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // Registering the name twice would fail, so an existing class counts as success; the lock
    // keeps two threads from both finding it missing.
    if (GetClassInfoExW(nullptr, AtlAxWindowClassName, &existing)) return TRUE;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS | CS_GLOBALCLASS;
    windowClass.lpfnWndProc = HostWindowProcedure;
    // Room for the site pointer; the system zeroes it, which SiteOf reports as no site.
    windowClass.cbWndExtra = sizeof(LONG_PTR);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = AtlAxWindowClassName;
    return RegisterClassExW(&windowClass) != 0;
}

HRESULT AtlAxAttachControl(IUnknown* control, HWND window, IUnknown** container) {
    if (container) *container = nullptr;
    if (!control) return E_INVALIDARG;
    auto* site = SiteOf(window);
    if (!site) return E_INVALIDARG;
    // Attach calls the control on the current thread, and GetFocus sees just that thread's focus,
    // so it must be the window's own.
    if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) return RPC_E_WRONG_THREAD;
    try {
        site->Attach(control);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (container) {
        site->AddRef();
        *container = static_cast<IAxHostSite*>(site);
    }
    return S_OK;
}

HRESULT AtlAxGetControl(HWND window, IUnknown** control) {
    if (!control) return E_POINTER;
    *control = nullptr;
    auto* site = SiteOf(window);
    if (!site || !site->Control()) return E_FAIL;
    *control = site->Control();
    (*control)->AddRef();
    return S_OK;
}
