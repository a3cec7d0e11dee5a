#include "pages/MessagePage.h"

#include <optional>

#include <synchapi.h>
#include <winrt/Windows.UI.Xaml.Markup.h>

#include "support/Errors.h"
#include "support/Text.h"
#include "xamlhost/LocalizedStrings.h"
#include "xamlhost/PagePresentation.h"

namespace Kivotos {

using namespace winrt::Windows::UI::Xaml;
using namespace winrt::Windows::UI::Xaml::Controls;

MessagePage::MessagePage(HWND window, std::wstring_view instruction, std::wstring_view content)
    : window_(window), instruction_(instruction), content_(content) {
    SetWindowTextW(window_, instruction_.c_str());
}

void MessagePage::InitializeComponent() {
    Application::LoadComponent(get_strong(), winrt::Windows::Foundation::Uri(L"ms-appx:///MessagePage.xaml"));
    FindName<TextBlock>(L"InstructionTextBlock")->Text(instruction_);
    FindName<TextBlock>(L"ContentTextBlock")->Text(content_);
    // The revoker is a member because the handler stays connected only while it exists.
    closeClick_ = FindName<Button>(L"CloseButton")->Click(winrt::auto_revoke, [weak = get_weak()](auto&&, auto&&) {
        if (auto self = weak.get()) DestroyWindow(self->window_);
    });
}

}  // namespace Kivotos

bool ShowMessagePage(HWND owner, const winrt::hstring& instruction, const winrt::hstring& content) {
    // The page thread reads the caller's texts while the caller waits for it.
    std::optional<winrt::hresult_error> failure;
    bool cancelled = false;
    UniqueHandle thread = StartPageThread(
        owner,
        [&instruction, &content](HWND window) {
            auto page = winrt::make<Kivotos::MessagePage>(window, instruction, content);
            page->InitializeComponent();
            return page;
        },
        [&failure](HWND, const winrt::hresult_error& error) { failure = error; },
        [&cancelled](int result) { cancelled = result == IDCANCEL; });
    WaitForSingleObject(thread.get(), INFINITE);
    thread.reset();
    if (failure) throw *failure;
    return !cancelled;
}

void ShowErrorPage(HWND owner, const winrt::hresult_error& error) {
    auto message = ErrorMessageText(error);
    // The cast gives %08lX an unsigned value, so E_INVALIDARG reads "[0x80070057] - " followed by
    // the message.
    auto content = FormatWide(L"[0x%08lX] - %s", static_cast<DWORD>(error.code()), message.c_str());
    auto instruction = GetLocalizedStringOrKey(L"Messages/ErrorInstructionText");
    ShowMessagePage(owner, instruction, winrt::hstring(content));
}

void ShowErrorPage(const winrt::hresult_error& error) { ShowErrorPage(nullptr, error); }
