/*
 * Connects the three buttons of the exit question and keeps the answer for the caller. Answer
 * stores the status and then calls Close, whose DestroyWindow ends the question; the cancel button
 * calls Close alone, so the initial Cancel status stands.
 */
#include "pages/ExitConfirmationPage.h"

#include <winrt/Windows.UI.Xaml.Markup.h>

#include "pages/PageEvents.h"

namespace Kivotos {

using winrt::Windows::UI::Xaml::Application;

ExitConfirmationPage::ExitConfirmationPage(HWND window) : window_(window) {
    SetPageWindowTitle(window_, L"ExitConfirmationPage/GridTitleTextBlock/Text");
}

void ExitConfirmationPage::InitializeComponent() {
    Application::LoadComponent(get_strong(), winrt::Windows::Foundation::Uri(L"ms-appx:///ExitConfirmationPage.xaml"));
    // Each revoker is kept as long as the page, since destroying it would disconnect the click.
    clicks_.push_back(
        OnClick(*this, L"SuspendButton", [](auto& page) { page.Answer(ExitConfirmationStatus::Suspend); }));
    clicks_.push_back(
        OnClick(*this, L"PowerOffButton", [](auto& page) { page.Answer(ExitConfirmationStatus::PowerOff); }));
    clicks_.push_back(OnClick(*this, L"CancelButton", [](auto& page) { page.Close(); }));
}

void ExitConfirmationPage::Answer(ExitConfirmationStatus status) {
    status_ = status;
    Close();
}

void ExitConfirmationPage::Close() {
    if (window_) DestroyWindow(window_);
}

}  // namespace Kivotos
