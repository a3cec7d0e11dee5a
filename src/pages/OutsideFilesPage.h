#pragma once
// Asks whether a configuration may use the files it names outside its own folder (or that are
// not the user's), before anything opens them. Lists each file with what the guest may do with
// it; the page only records the answer and closes its window.
#include <string>
#include <vector>

#include <windef.h>
#include <winrt/Windows.UI.Xaml.Controls.h>

#include "config/OutsideFiles.h"
#include "pages/ConfirmationStatus.h"

namespace Kivotos {

class OutsideFilesPage final : public winrt::implements<OutsideFilesPage, winrt::Windows::UI::Xaml::Controls::Page> {
public:
    // Sets the host window's title. `window` may be null for a page made through the type
    // metadata; its buttons then close nothing.
    explicit OutsideFilesPage(HWND window = nullptr, std::vector<OutsideFile> files = {});

    // Loads "ms-appx:///OutsideFilesPage.xaml", lists the files and connects the buttons.
    void InitializeComponent();

    OutsideFilesStatus Status() const noexcept { return status_; }

private:
    void Answer(OutsideFilesStatus status);
    void Close();

    HWND window_;
    std::vector<OutsideFile> files_;
    OutsideFilesStatus status_ = OutsideFilesStatus::Cancel;
    std::vector<winrt::event_revoker> clicks_;
};

// The page's list: per file its path, then one line saying what the guest may do with it and
// why it is asked about.
std::wstring DescribeOutsideFiles(const std::vector<OutsideFile>& files);

}  // namespace Kivotos
