#include "pages/MainWindowControl.h"

#include <shlobj.h>
#include <winrt/Windows.UI.Xaml.Markup.h>
#include <winuser.h>

#include "pages/MessagePage.h"
#include "support/SwallowedFailure.h"
#include "xamlhost/LocalizedStrings.h"

namespace Kivotos {

using winrt::Windows::UI::Xaml::RoutedEventArgs;
using winrt::Windows::UI::Xaml::Controls::Primitives::ButtonBase;
using winrt::Windows::UI::Xaml::Controls::Primitives::ToggleButton;
using Sender = std::shared_ptr<winrt::Windows::Foundation::IInspectable>;

MainWindowControl::MainWindowControl(HWND window) : window_(window) {}

void MainWindowControl::InitializeComponent() {
    winrt::Windows::UI::Xaml::Application::LoadComponent(get_strong(), winrt::Windows::Foundation::Uri(
                                                                           L"ms-appx:///MainWindowControl.xaml"));

    // Handlers hold the page weakly: a click that arrives after the page is gone posts nothing.
    auto weak = get_weak();
    // The handlers outlive this call, so they capture the weak reference and the command by value;
    // only the helper, used before the call returns, captures by reference.
    auto onClick = [&](const wchar_t* name, WORD command) {
        clicks_.push_back(FindName<ButtonBase>(name)->Click(winrt::auto_revoke,
                                                            [weak, command](const Sender&, const RoutedEventArgs&) {
                                                                if (auto page = weak.get()) page->Post(command);
                                                            }));
    };
    // A toggle has already flipped when its click arrives: the new state picks the command.
    auto onToggle = [&](const wchar_t* name, WORD checkedCommand, WORD uncheckedCommand) {
        clicks_.push_back(
            FindName<ToggleButton>(name)->Click(winrt::auto_revoke, [weak, checkedCommand,
                                                                     uncheckedCommand](const Sender& sender,
                                                                                       const RoutedEventArgs&) {
                auto page = weak.get();
                auto toggle = winrt::try_as<ToggleButton>(sender);
                if (!page || !toggle) return;
                // An indeterminate toggle has no value and counts as unchecked.
                page->Post(toggle->IsChecked().value_or(false) ? checkedCommand : uncheckedCommand);
            }));
    };

    namespace Commands = MainWindowCommands;
    onToggle(L"EnhancedSessionButton", Commands::EnhancedSessionCommand, Commands::BasicSessionCommand);
    onClick(L"FullScreenButton", Commands::FullScreenCommand);
    // Checked means paused: the click that sets the toggle posts 0x1004, the click that clears it
    // 0x1005.
    onToggle(L"PauseVirtualMachineButton", Commands::PauseVirtualMachineCommand, Commands::ResumeVirtualMachineCommand);
    onClick(L"RestartVirtualMachineButton", Commands::RestartVirtualMachineCommand);
    onClick(L"SettingsButton", Commands::VirtualMachineSettingsCommand);
    onClick(L"ReloadSettingsButton", Commands::ReloadVirtualMachineSettingsCommand);
    onClick(L"NewVirtualHardDiskButton", Commands::CreateVirtualHardDiskCommand);
    onClick(L"DocumentationButton", Commands::DocumentationCommand);
    onClick(L"AboutButton", Commands::AboutCommand);
}

// The command fills only the low word of wParam, so the high word is zero, as for a menu choice.
void MainWindowControl::Post(WORD command) const noexcept {
    // Posted, never sent: the command runs from the window's loop after the click is done.
    PostMessageW(window_, WM_COMMAND, command, 0);
}

void RunVirtualMachineSettingsFlow(HWND window, const std::wstring& configurationFilePath) {
    const winrt::hstring instruction = GetLocalizedStringOrKey(L"MainWindow/SettingsInstructionText");
    const winrt::hstring content = GetLocalizedStringOrKey(L"MainWindow/SettingsContentText");
    try {
        // Escape on the notice cancels the flow; its button and its close box go on.
        if (!ShowMessagePage(window, instruction, content)) return;
    } catch (...) {
        // Without the notice the user can still edit the file.
        TraceSwallowed("showing the settings notice");
    }

    OPENASINFO info{configurationFilePath.c_str(), nullptr, OAIF_EXEC};
    SHOpenWithDialog(window, &info);
}

}  // namespace Kivotos
