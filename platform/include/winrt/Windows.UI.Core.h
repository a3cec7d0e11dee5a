#pragma once
// The core window of a XAML thread: a hidden window that carries the thread's dispatcher
// queue and receives the size and setting changes its islands forward.
#include <memory>

#include <windef.h>
#include <winrt/Windows.Foundation.h>

namespace winrt::Windows::UI::Core {

struct ICoreWindowInterop {
    virtual ~ICoreWindowInterop() = default;
    virtual HRESULT get_WindowHandle(HWND* window) = 0;
};

class CoreWindow final : public Windows::Foundation::IInspectable, public ICoreWindowInterop {
public:
    // The core window of the calling thread; null where XAML is not initialized.
    static std::shared_ptr<CoreWindow> GetForCurrentThread();

    HRESULT get_WindowHandle(HWND* window) override;

    explicit CoreWindow(HWND window) : window_(window) {}

private:
    HWND window_;
};

}  // namespace winrt::Windows::UI::Core
