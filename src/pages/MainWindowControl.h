#pragma once
// The toolbar of the virtual machine window. Every button posts one WM_COMMAND to the window
// (wParam the command id, lParam 0); the window carries the command out.
#include <memory>
#include <string>
#include <vector>

#include <windef.h>
#include <winrt/Windows.UI.Xaml.Controls.h>

namespace MainWindowCommands {
inline constexpr WORD BasicSessionCommand = 0x1001;
inline constexpr WORD EnhancedSessionCommand = 0x1002;
inline constexpr WORD FullScreenCommand = 0x1003;
inline constexpr WORD PauseVirtualMachineCommand = 0x1004;
inline constexpr WORD ResumeVirtualMachineCommand = 0x1005;
inline constexpr WORD RestartVirtualMachineCommand = 0x1006;
inline constexpr WORD VirtualMachineSettingsCommand = 0x1007;
inline constexpr WORD ReloadVirtualMachineSettingsCommand = 0x1008;
inline constexpr WORD CreateVirtualHardDiskCommand = 0x1009;
inline constexpr WORD DocumentationCommand = 0x100A;
inline constexpr WORD AboutCommand = 0x100B;
inline constexpr WORD First = BasicSessionCommand;
inline constexpr WORD Last = AboutCommand;
}  // namespace MainWindowCommands

namespace Kivotos {

class MainWindowControl final : public winrt::implements<MainWindowControl, winrt::Windows::UI::Xaml::Controls::Page> {
public:
    // `window` is the virtual machine window the buttons post to.
    explicit MainWindowControl(HWND window);

    // Loads "ms-appx:///MainWindowControl.xaml" and connects the buttons. Call once the page
    // is held by its owner.
    void InitializeComponent();

    HWND WindowHandle() const noexcept { return window_; }

private:
    void Post(WORD command) const noexcept;

    HWND window_;
    std::vector<winrt::event_revoker> clicks_;
};

// The settings flow, run on a worker thread: a notice page over `window`, then the shell's
// "open with" choice for the configuration file. Returns when both are done; reports nothing.
void RunVirtualMachineSettingsFlow(HWND window, const std::wstring& configurationFilePath);

}  // namespace Kivotos
