// The question before a saved state from elsewhere is restored.
#include "pages/ForeignSaveConfirmationPage.h"

#include <utility>

#include <winrt/Windows.UI.Xaml.Markup.h>

#include "pages/PageEvents.h"

namespace Kivotos {

using winrt::Windows::UI::Xaml::Application;
using winrt::Windows::UI::Xaml::Controls::TextBlock;

ForeignSaveConfirmationPage::ForeignSaveConfirmationPage(HWND window, std::wstring path)
    : window_(window), path_(std::move(path)) {
    SetPageWindowTitle(window_, L"ForeignSaveConfirmationPage/GridTitleTextBlock/Text");
}

void ForeignSaveConfirmationPage::InitializeComponent() {
    Application::LoadComponent(get_strong(),
                               winrt::Windows::Foundation::Uri(L"ms-appx:///ForeignSaveConfirmationPage.xaml"));
    FindName<TextBlock>(L"PathTextBlock")->Text(path_);
    clicks_.push_back(
        OnClick(*this, L"RestoreButton", [](auto& page) { page.Answer(ForeignSaveConfirmationStatus::Restore); }));
    clicks_.push_back(OnClick(*this, L"CancelButton", [](auto& page) { page.Close(); }));
}

void ForeignSaveConfirmationPage::Answer(ForeignSaveConfirmationStatus status) {
    status_ = status;
    Close();
}

void ForeignSaveConfirmationPage::Close() {
    if (window_) DestroyWindow(window_);
}

}  // namespace Kivotos
