#pragma once
// Asks whether to reload the configuration file into the running machine. The page only
// records the answer and closes its window; the caller reads Status once the modal run ended.
#include <vector>

#include <windef.h>
#include <winrt/Windows.UI.Xaml.Controls.h>

#include "pages/ConfirmationStatus.h"

namespace Kivotos {

class ReloadConfirmationPage final
    : public winrt::implements<ReloadConfirmationPage, winrt::Windows::UI::Xaml::Controls::Page> {
public:
    // Sets the host window's title. `window` may be null for a page made through the type
    // metadata; its buttons then close nothing.
    explicit ReloadConfirmationPage(HWND window = nullptr);

    // Loads "ms-appx:///ReloadConfirmationPage.xaml" and connects the buttons. Call once the
    // page is held by its owner.
    void InitializeComponent();

    ReloadConfirmationStatus Status() const noexcept { return status_; }

private:
    void Answer(ReloadConfirmationStatus status);
    void Close();

    HWND window_;
    ReloadConfirmationStatus status_ = ReloadConfirmationStatus::Cancel;
    std::vector<winrt::event_revoker> clicks_;
};

}  // namespace Kivotos
