#pragma once
// Asks, when the window of a running machine closes, whether to save the machine's state, turn
// it off or keep it running. The page only records the answer and closes its window; the
// caller reads Status once the modal run has ended.
#include <vector>

#include <windef.h>
#include <winrt/Windows.UI.Xaml.Controls.h>

#include "pages/ConfirmationStatus.h"

namespace Kivotos {

class ExitConfirmationPage final
    : public winrt::implements<ExitConfirmationPage, winrt::Windows::UI::Xaml::Controls::Page> {
public:
    // Sets the host window's title. `window` may be null for a page made through the type
    // metadata; its buttons then close nothing.
    explicit ExitConfirmationPage(HWND window = nullptr);

    // Loads "ms-appx:///ExitConfirmationPage.xaml" and connects the buttons. Call once the
    // page is held by its owner.
    void InitializeComponent();

    ExitConfirmationStatus Status() const noexcept { return status_; }

private:
    void Answer(ExitConfirmationStatus status);
    void Close();

    HWND window_;
    ExitConfirmationStatus status_ = ExitConfirmationStatus::Cancel;
    std::vector<winrt::event_revoker> clicks_;
};

}  // namespace Kivotos
