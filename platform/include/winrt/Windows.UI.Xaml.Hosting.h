#pragma once
// XAML in Win32 windows: the per-thread XAML manager, the thread's XAML window, and the
// island source that hosts one element tree in a child window of a Win32 window.
#include <memory>

#include <windef.h>
#include <winrt/Windows.System.h>
#include <winrt/Windows.UI.Xaml.h>

namespace winrt::Windows::Foundation {

struct IClosable {
    virtual ~IClosable() = default;
    virtual void Close() = 0;
};

}  // namespace winrt::Windows::Foundation

// The native side of an island source.
struct IDesktopWindowXamlSourceNative {
    static constexpr GUID iid = {0x3cbcf1bf, 0x2f76, 0x4e9c, {0x96, 0xab, 0xe8, 0x4b, 0x37, 0x97, 0x25, 0x54}};
    virtual ~IDesktopWindowXamlSourceNative() = default;
    // Creates the island's child window inside `parent` (a window of the calling thread).
    virtual HRESULT AttachToWindow(HWND parent) = 0;
    // The island's child window; null before AttachToWindow.
    virtual HRESULT get_WindowHandle(HWND* window) = 0;
};

namespace winrt::Windows::UI::Xaml {

// Switches of the thread's XAML window that the host sets before it creates islands.
struct IWindowPrivate {
    static constexpr GUID iid = {0x06636c29, 0x5a17, 0x458d, {0x8e, 0xa2, 0x24, 0x22, 0xd9, 0x97, 0xa9, 0x22}};
    virtual ~IWindowPrivate() = default;
    virtual HRESULT put_TransparentBackground(bool value) = 0;
};

class Window final : public Foundation::IInspectable, public IWindowPrivate {
public:
    // The XAML window of the calling thread; null where XAML is not initialized.
    static std::shared_ptr<Window> Current();

    bool TransparentBackground() const noexcept { return transparentBackground_; }
    HRESULT put_TransparentBackground(bool value) override;

private:
    bool transparentBackground_ = false;
};

namespace Hosting {

class WindowsXamlManager final : public Foundation::IInspectable, public Foundation::IClosable {
public:
    // Starts XAML on the calling thread: its core window, dispatcher queue and XAML window.
    // A second call on the same thread gives the manager that is already there.
    static std::shared_ptr<WindowsXamlManager> InitializeForCurrentThread();
    // Ends XAML on the thread when the last manager of the thread is closed.
    void Close() override;
    ~WindowsXamlManager() override;

    struct Token {};
    explicit WindowsXamlManager(Token) {}

private:
    bool closed_ = false;
};

class DesktopWindowXamlSource final : public Foundation::IInspectable,
                                      public IDesktopWindowXamlSourceNative,
                                      public Foundation::IClosable {
public:
    // Raises RPC_E_WRONG_THREAD on a thread where XAML is not initialized.
    DesktopWindowXamlSource();
    ~DesktopWindowXamlSource() override;

    std::shared_ptr<UIElement> Content() const;
    void Content(const std::shared_ptr<UIElement>& value);

    HRESULT AttachToWindow(HWND parent) override;
    HRESULT get_WindowHandle(HWND* window) override;
    // Destroys the island window and lets go of the content.
    void Close() override;

    // The queue of the thread the source belongs to.
    std::shared_ptr<System::DispatcherQueue> DispatcherQueue() const { return dispatcher_; }

    // The source attached to `window` (the host window or the island window), if any.
    static std::shared_ptr<DesktopWindowXamlSource> FromWindow(HWND window);

private:
    void ForgetWindow() noexcept;

    std::shared_ptr<System::DispatcherQueue> dispatcher_;
    std::shared_ptr<FrameworkElement> root_;
    std::shared_ptr<UIElement> content_;
    HWND parent_ = nullptr;
    HWND island_ = nullptr;
    bool closed_ = false;

    friend struct IslandWindowAccess;
};

}  // namespace Hosting

}  // namespace winrt::Windows::UI::Xaml
