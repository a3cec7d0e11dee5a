#pragma once
// Asks whether to restore a saved state that does not carry this user's keyed checksum. The
// page only records the answer and closes its window; the caller reads Status once the modal
// run ended.
#include <string>
#include <vector>

#include <windef.h>
#include <winrt/Windows.UI.Xaml.Controls.h>

#include "pages/ConfirmationStatus.h"

namespace Kivotos {

class ForeignSaveConfirmationPage final
    : public winrt::implements<ForeignSaveConfirmationPage, winrt::Windows::UI::Xaml::Controls::Page> {
public:
    // `path` is the saved state's file. `window` may be null for a page made through the type
    // metadata; its buttons then close nothing.
    explicit ForeignSaveConfirmationPage(HWND window = nullptr, std::wstring path = {});

    // Loads "ms-appx:///ForeignSaveConfirmationPage.xaml", fills in the file and connects the
    // buttons. Call once the page is held by its owner.
    void InitializeComponent();

    ForeignSaveConfirmationStatus Status() const noexcept { return status_; }

private:
    void Answer(ForeignSaveConfirmationStatus status);
    void Close();

    HWND window_;
    std::wstring path_;
    ForeignSaveConfirmationStatus status_ = ForeignSaveConfirmationStatus::Cancel;
    std::vector<winrt::event_revoker> clicks_;
};

}  // namespace Kivotos
