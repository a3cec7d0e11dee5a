/*
 * Loads the reload question's XAML and turns its buttons into a recorded answer and a closed host
 * window.
 */
#include "pages/ReloadConfirmationPage.h"

#include <winrt/Windows.UI.Xaml.Markup.h>

#include "pages/PageEvents.h"

namespace Kivotos {

using winrt::Windows::UI::Xaml::Application;

ReloadConfirmationPage::ReloadConfirmationPage(HWND window) : window_(window) {
    SetPageWindowTitle(window_, L"ReloadConfirmationPage/GridTitleTextBlock/Text");
}

void ReloadConfirmationPage::InitializeComponent() {
    Application::LoadComponent(get_strong(),
                               winrt::Windows::Foundation::Uri(L"ms-appx:///ReloadConfirmationPage.xaml"));
    clicks_.push_back(
        OnClick(*this, L"ReloadButton", [](auto& page) { page.Answer(ReloadConfirmationStatus::Reload); }));
    // Records nothing: status_ starts as Cancel, so a window closed without an answer reads as
    // Cancel too.
    clicks_.push_back(OnClick(*this, L"CancelButton", [](auto& page) { page.Close(); }));
}

void ReloadConfirmationPage::Answer(ReloadConfirmationStatus status) {
    // Stored before the window goes, because the caller reads it once the modal run has ended.
    status_ = status;
    Close();
}

void ReloadConfirmationPage::Close() {
    if (window_) DestroyWindow(window_);
}

}  // namespace Kivotos
