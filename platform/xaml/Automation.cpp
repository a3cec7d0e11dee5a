/*
 * Carries clicks, typing and reads from a calling thread to the thread that owns a window's
 * elements. The public calls pass a small action to WithWindowContent, which runs it at once on
 * the right thread or queues it and waits. The action finds the element by name and leaves its
 * result in shared storage, which the caller reads after the wait.
 */
#include "Automation.h"

#include <chrono>
#include <exception>
#include <future>

#include <winrt/Windows.System.h>
#include <winrt/Windows.UI.Xaml.Controls.h>
#include <winrt/Windows.UI.Xaml.Hosting.h>

#include "xaml/ElementInput.h"

namespace platform::xaml {

namespace {

using namespace winrt::Windows::UI::Xaml;
using namespace winrt::Windows::UI::Xaml::Controls;

// Long enough for any page to answer; only a thread that stopped pumping messages reaches it.
constexpr auto answerLimit = std::chrono::seconds(60);

// Gives null when the content is null or is not a FrameworkElement, so callers need only test the
// element they get.
std::shared_ptr<DependencyObject> Named(const std::shared_ptr<UIElement>& content, std::wstring_view name) {
    auto element = std::dynamic_pointer_cast<FrameworkElement>(content);
    return element ? element->FindName(name) : nullptr;
}

}  // namespace

bool WithWindowContent(HWND window, const std::function<void(const std::shared_ptr<UIElement>&)>& action) {
    auto source = Hosting::DesktopWindowXamlSource::FromWindow(window);
    if (!source) return false;
    auto queue = source->DispatcherQueue();
    if (!queue) return false;
    // On the window's own thread the action must run directly: waiting here for queued work would
    // block the very message loop that has to run it.
    if (queue->HasThreadAccess()) {
        action(source->Content());
        return true;
    }
    // The source and its content belong to the window's thread: only that thread touches them.
    source.reset();
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto work = [done, window, action] {
        try {
            // The window is looked up again because it may have lost its island while the work was
            // queued. The action then gets null content, and the call still returns true.
            auto own = Hosting::DesktopWindowXamlSource::FromWindow(window);
            action(own ? own->Content() : nullptr);
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    };
    if (!queue->TryEnqueue(std::move(work))) return false;
    if (finished.wait_for(answerLimit) != std::future_status::ready)
        throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_TIMEOUT), L"The page's thread does not answer.");
    // Rethrows here what the action threw on the other thread.
    finished.get();
    return true;
}

bool ClickElement(HWND window, std::wstring_view name) {
    // The result is shared and the name is copied because queued work can still run after the
    // caller has given up at the time limit. References to this call's locals would then dangle.
    auto clicked = std::make_shared<bool>(false);
    std::wstring wanted(name);
    WithWindowContent(window, [clicked, wanted](const std::shared_ptr<UIElement>& content) {
        *clicked = InvokeElement(Named(content, wanted));
    });
    return *clicked;
}

bool TypeIntoElement(HWND window, std::wstring_view name, std::wstring_view text) {
    auto typed = std::make_shared<bool>(false);
    std::wstring wanted(name);
    winrt::hstring value(text);
    WithWindowContent(window, [typed, wanted, value](const std::shared_ptr<UIElement>& content) {
        if (auto box = std::dynamic_pointer_cast<TextBox>(Named(content, wanted))) *typed = box->TypeText(value);
    });
    return *typed;
}

// An element found with no text gives an empty string; no value means that no window content, name
// or readable type matched.
std::optional<std::wstring> ReadElementText(HWND window, std::wstring_view name) {
    auto text = std::make_shared<std::optional<std::wstring>>();
    std::wstring wanted(name);
    WithWindowContent(window, [text, wanted](const std::shared_ptr<UIElement>& content) {
        auto element = Named(content, wanted);
        if (auto block = std::dynamic_pointer_cast<TextBlock>(element))
            *text = block->Text().str();
        else if (auto run = std::dynamic_pointer_cast<Documents::Run>(element))
            *text = run->Text().str();
        else if (auto box = std::dynamic_pointer_cast<TextBox>(element))
            *text = box->Text().str();
        else if (auto control = std::dynamic_pointer_cast<ContentControl>(element))
            *text = winrt::unbox_string(control->Content()).str();
    });
    return *text;
}

std::optional<bool> ReadElementChecked(HWND window, std::wstring_view name) {
    auto checked = std::make_shared<std::optional<bool>>();
    std::wstring wanted(name);
    WithWindowContent(window, [checked, wanted](const std::shared_ptr<UIElement>& content) {
        if (auto toggle = std::dynamic_pointer_cast<Primitives::ToggleButton>(Named(content, wanted)))
            *checked = toggle->IsChecked();
    });
    return *checked;
}

}  // namespace platform::xaml
