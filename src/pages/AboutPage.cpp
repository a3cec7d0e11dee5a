#include "pages/AboutPage.h"

#include <string>

#include <winrt/Windows.UI.Xaml.Markup.h>

#include "pages/PageEvents.h"
#include "support/ConfigurationReference.h"

namespace Kivotos {

using namespace winrt::Windows::UI::Xaml;

namespace {

// Whether anything opens the page is the shell's business; the about page stays either way.
void OpenProjectPage() { OpenAddress(ProjectPageAddress()); }

}  // namespace

AboutPage::AboutPage(HWND window) : window_(window) {
    SetPageWindowTitle(window_, L"AboutPage/GridTitleTextBlock/Text");
}

void AboutPage::InitializeComponent() {
    Application::LoadComponent(get_strong(), winrt::Windows::Foundation::Uri(L"ms-appx:///AboutPage.xaml"));
    FindName<Documents::Run>(L"VersionText")->Text(KivotosVersionLine);
    clicks_.push_back(OnClick(*this, L"ProjectPageButton", [](auto&) { OpenProjectPage(); }));
    clicks_.push_back(OnClick(*this, L"CloseButton", [](auto& page) {
        if (page.window_) DestroyWindow(page.window_);
    }));
}

}  // namespace Kivotos
