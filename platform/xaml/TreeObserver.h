#pragma once
// Who is told when the element tree an island shows has changed: a presenter that draws the
// trees. It is called on the island's own thread, once per burst of changes, from the thread's
// dispatcher queue, so it sees the tree after the handler that changed it has finished.
#include <functional>
#include <memory>

#include <windef.h>
#include <winrt/Windows.UI.Xaml.h>

namespace platform::xaml {

using TreeChangedHandler =
    std::function<void(HWND island, const std::shared_ptr<winrt::Windows::UI::Xaml::UIElement>& content)>;

// Installs the observer of the process (null: none, the default, which costs the trees nothing).
void SetTreeObserver(TreeChangedHandler observer);

// Asks for the observer's call for every island of the calling thread, as a change would.
void RefreshIslandsOfThisThread() noexcept;

}  // namespace platform::xaml
