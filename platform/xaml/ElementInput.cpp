/*
 * Passes a click on to the element: a button's own answer is returned, so a disabled one gives
 * false, while a hyperlink counts as clicked.
 */
#include "xaml/ElementInput.h"

#include <winrt/Windows.UI.Xaml.Controls.h>

namespace platform::xaml {

using namespace winrt::Windows::UI::Xaml;

bool InvokeElement(const std::shared_ptr<DependencyObject>& element) {
    if (auto button = std::dynamic_pointer_cast<Controls::Primitives::ButtonBase>(element)) return button->Invoke();
    if (auto link = std::dynamic_pointer_cast<Documents::Hyperlink>(element)) {
        link->Invoke();
        return true;
    }
    return false;
}

}  // namespace platform::xaml
