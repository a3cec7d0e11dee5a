#include "pages/MessagePage.h"

#include <memory>
#include <optional>

#include <handleapi.h>
#include <process.h>
#include <synchapi.h>
#include <winrt/Windows.UI.Xaml.Markup.h>

#include "support/Text.h"
#include "xamlhost/ErrorConversion.h"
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
    closeClick_ = FindName<Button>(L"CloseButton")->Click(winrt::auto_revoke, [weak = get_weak()](auto&&, auto&&) {
        if (auto self = weak.get()) DestroyWindow(self->window_);
    });
}

}  // namespace Kivotos

namespace {

// The caller's variables, read by the page thread while the caller waits for it.
struct MessagePageThreadRecord {
    const HWND* owner;
    const winrt::hstring* instruction;
    const winrt::hstring* content;
    std::optional<winrt::hresult_error> failure;
};

unsigned MessagePageThreadProc(void* argument) {
    auto& record = *static_cast<MessagePageThreadRecord*>(argument);
    record.failure = RunPageThread(*record.owner, [&record](HWND window) {
        auto page = winrt::make<Kivotos::MessagePage>(window, *record.instruction, *record.content);
        page->InitializeComponent();
        return page;
    });
    return 0;
}

}  // namespace

void ShowMessagePage(HWND owner, const winrt::hstring& instruction, const winrt::hstring& content) {
    auto record = std::make_unique<MessagePageThreadRecord>(MessagePageThreadRecord{&owner, &instruction, &content, {}});
    UINT_PTR thread = _beginthreadex(nullptr, 0, MessagePageThreadProc, record.get(), 0, nullptr);
    if (!thread) throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES));
    WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    if (record->failure) throw *record->failure;
}

void ShowErrorPage(HWND owner, const winrt::hresult_error& error) {
    auto message = ErrorMessageText(error);
    auto content = FormatWide(L"[0x%08lX] - %s", static_cast<DWORD>(error.code()),
                              message.c_str());
    auto instruction = GetLocalizedStringOrKey(L"Messages/ErrorInstructionText");
    ShowMessagePage(owner, instruction, winrt::hstring(content));
}

void ShowErrorPage(const winrt::hresult_error& error) { ShowErrorPage(nullptr, error); }
