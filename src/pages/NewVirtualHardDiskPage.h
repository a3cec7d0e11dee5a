#pragma once
// Creates an empty, dynamically expanding virtual hard disk file of a maximum size typed in
// bytes; the file's extension chooses the format (".vhd" or ".vhdx"). Creation runs on a
// worker thread and reports on the message or error page over the page's window.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windef.h>
#include <winrt/Windows.System.h>
#include <winrt/Windows.UI.Xaml.Controls.h>

namespace Kivotos {

// The typed size in bytes: decimal digits only, at most 18446744073709551615. Nothing for a
// text without digits, with anything else in it, or too large for 64 bits.
std::optional<std::uint64_t> ParseVirtualHardDiskSize(std::wstring_view text) noexcept;

class NewVirtualHardDiskPage final
    : public winrt::implements<NewVirtualHardDiskPage, winrt::Windows::UI::Xaml::Controls::Page> {
public:
    // Sets the host window's title. `window` may be null for a page made through the type
    // metadata.
    explicit NewVirtualHardDiskPage(HWND window = nullptr);

    // Loads "ms-appx:///NewVirtualHardDiskPage.xaml", connects the elements and takes the
    // dispatcher queue of the calling thread. Call once the page is held by its owner.
    void InitializeComponent();

    HWND WindowHandle() const noexcept { return window_; }

private:
    void Create();
    void Browse();

    HWND window_;
    std::shared_ptr<winrt::Windows::System::DispatcherQueue> dispatcher_;
    std::shared_ptr<winrt::Windows::UI::Xaml::Controls::TextBox> sizeTextBox_;
    std::shared_ptr<winrt::Windows::UI::Xaml::Controls::TextBox> fileNameTextBox_;
    std::vector<winrt::event_revoker> handlers_;
};

// What the create click hands to its worker; the worker owns it until it ends.
struct NewVirtualHardDiskRequest {
    std::wstring FileName;
    std::uint64_t MaximumSize = 0;
    std::shared_ptr<NewVirtualHardDiskPage> Page;
    winrt::hstring SuccessInstruction;
    winrt::hstring SuccessContent;  // a format with one %s: the file name
};

}  // namespace Kivotos
