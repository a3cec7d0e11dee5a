#pragma once
// The program's name and version, and a link to the project's page.
#include <vector>

#include <windef.h>
#include <winrt/Windows.UI.Xaml.Controls.h>

#include "KivotosVersion.h"

namespace Kivotos {

inline constexpr wchar_t KivotosVersionLine[] =
    L"Kivotos " KIVOTOS_VERSION_SHORT L" Update " KIVOTOS_VERSION_UPDATE L" (" KIVOTOS_VERSION_FULL L")";

class AboutPage final : public winrt::implements<AboutPage, winrt::Windows::UI::Xaml::Controls::Page> {
public:
    // Sets the host window's title. `window` may be null for a page made through the type
    // metadata.
    explicit AboutPage(HWND window = nullptr);

    // Loads "ms-appx:///AboutPage.xaml", shows the version line and connects the buttons.
    // Call once the page is held by its owner.
    void InitializeComponent();

private:
    HWND window_;
    std::vector<winrt::event_revoker> clicks_;
};

}  // namespace Kivotos
