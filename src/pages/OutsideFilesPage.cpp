#include "pages/OutsideFilesPage.h"

#include <winrt/Windows.UI.Xaml.Markup.h>

#include "pages/PageEvents.h"
#include "support/Text.h"
#include "xamlhost/LocalizedStrings.h"

namespace Kivotos {

using namespace winrt::Windows::UI::Xaml;
using namespace winrt::Windows::UI::Xaml::Controls;

namespace {

std::wstring Text(const wchar_t* key) { return std::wstring(GetLocalizedStringOrKey(key)); }

}  // namespace

std::wstring DescribeOutsideFiles(const std::vector<OutsideFile>& files) {
    std::wstring text;
    for (const auto& file : files) {
        if (!text.empty()) text += L"\n\n";
        text += file.Path;
        text += L"\n";
        if (file.ToBeCreated)
            text += Text(L"OutsideFilesPage/CreatedText");
        else if (file.Writable)
            text += Text(L"OutsideFilesPage/WritableText");
        else
            text += Text(L"OutsideFilesPage/ReadOnlyText");
        if (!file.NamedPath.empty())
            text += L"\n" + FormatWide(Text(L"OutsideFilesPage/LinkText").c_str(), file.NamedPath.c_str());
        if (file.NotOwned) text += L"\n" + Text(L"OutsideFilesPage/NotOwnedText");
        if (!file.OtherConfiguration.empty())
            text += L"\n" + FormatWide(Text(L"OutsideFilesPage/OtherConfigurationText").c_str(),
                                       file.OtherConfiguration.c_str());
    }
    return text;
}

OutsideFilesPage::OutsideFilesPage(HWND window, std::vector<OutsideFile> files)
    : window_(window), files_(std::move(files)) {
    SetPageWindowTitle(window_, L"OutsideFilesPage/GridTitleTextBlock/Text");
}

void OutsideFilesPage::InitializeComponent() {
    Application::LoadComponent(get_strong(), winrt::Windows::Foundation::Uri(L"ms-appx:///OutsideFilesPage.xaml"));
    FindName<TextBlock>(L"FilesTextBlock")->Text(DescribeOutsideFiles(files_));
    clicks_.push_back(
        OnClick(*this, L"AllowOutsideFilesButton", [](auto& page) { page.Answer(OutsideFilesStatus::Allow); }));
    clicks_.push_back(OnClick(*this, L"RefuseOutsideFilesButton", [](auto& page) { page.Close(); }));
}

void OutsideFilesPage::Answer(OutsideFilesStatus status) {
    status_ = status;
    Close();
}

void OutsideFilesPage::Close() {
    if (window_) DestroyWindow(window_);
}

}  // namespace Kivotos
