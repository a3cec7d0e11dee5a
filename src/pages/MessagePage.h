#pragma once
// The program's one notice: an instruction, a content text below it and a button that
// closes the page's window. Shown by ShowMessagePage and ShowErrorPage.
#include <string>

#include <winrt/Windows.UI.Xaml.Controls.h>
#include <winuser.h>

namespace Kivotos {

class MessagePage : public winrt::implements<MessagePage, winrt::Windows::UI::Xaml::Controls::Page> {
public:
    // Copies the texts and sets the host window's title to the instruction.
    MessagePage(HWND window, std::wstring_view instruction, std::wstring_view content);

    // Loads "ms-appx:///MessagePage.xaml" and fills in the texts.
    void InitializeComponent();

private:
    HWND window_;
    std::wstring instruction_;
    std::wstring content_;
    winrt::event_revoker closeClick_;
};

}  // namespace Kivotos

// Shows the message page with the two texts on a thread of its own and waits until it has
// been closed; an error that kept the page from showing is raised here. False when the person
// cancelled the page with Escape rather than closing it.
bool ShowMessagePage(HWND owner, const winrt::hstring& instruction, const winrt::hstring& content);

// Shows `error` on the message page as "[0x%08lX] - message" under the localized instruction
// "Messages/ErrorInstructionText", and waits until it has been closed.
void ShowErrorPage(HWND owner, const winrt::hresult_error& error);
void ShowErrorPage(const winrt::hresult_error& error);
