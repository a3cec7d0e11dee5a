#pragma once
// What the program shows when it starts without a configuration file: open an existing
// configuration (the page then closes and the program runs it), or write a new one from an
// installation image and a virtual hard disk the user picks. It also leads to the new virtual
// hard disk page, the configuration reference and the about page.
#include <mutex>
#include <string>
#include <vector>

#include <windef.h>
#include <winrt/Windows.UI.Xaml.Controls.h>

#include "config/VmConfig.h"

namespace Kivotos {

// The configuration the wizard writes: fixed defaults with one connected network adapter,
// the disk (if any) before the image (if any), paths as given.
VmConfig MakeQuickStartConfig(const std::string& name, const std::wstring& diskPath, const std::wstring& imagePath);

class QuickStartPage final : public winrt::implements<QuickStartPage, winrt::Windows::UI::Xaml::Controls::Page> {
public:
    // Sets the host window's title and icons. `configurationPath` is the caller's string that
    // receives the file chosen with OpenConfigurationButton; it must outlive the page's
    // window. Without it (a page made through the type metadata) that button does nothing.
    explicit QuickStartPage(HWND window = nullptr, std::wstring* configurationPath = nullptr);

    // Loads "ms-appx:///QuickStartPage.xaml" and connects the buttons. Call once the page is
    // held by its owner.
    void InitializeComponent();

private:
    void OpenExistingConfig();
    void CreateConfig();

    HWND window_;
    std::wstring* configurationPath_;
    std::mutex pathMutex_;
    std::vector<winrt::event_revoker> clicks_;
};

}  // namespace Kivotos
