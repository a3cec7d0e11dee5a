#include "pages/QuickStartPage.h"

#include <optional>

#include <fileapi.h>
#include <libloaderapi.h>
#include <shlwapi.h>
#include <winrt/Windows.UI.Xaml.Markup.h>

#include "config/AnsweredConfigurationsFile.h"
#include "config/ConfigFile.h"
#include "pages/MessagePage.h"
#include "pages/PageEvents.h"
#include "pages/PageThreads.h"
#include "pages/ShellFileDialog.h"
#include "support/ConfigurationReference.h"
#include "support/DetachedThread.h"
#include "support/Errors.h"
#include "support/SwallowedFailure.h"
#include "support/Text.h"
#include "xamlhost/LocalizedStrings.h"

namespace Kivotos {

using namespace winrt::Windows::UI::Xaml;

namespace {

constexpr int programIconResource = 101;

// Serves both opening and saving, so both flows offer the same file type and extension.
ShellFileDialogSetup ConfigFileDialog(HWND owner, bool save) {
    auto typeName = GetLocalizedString(L"QuickStartPage/ConfigurationFileTypeName",
                                       L"[Kivotos Virtual Machine Configuration]");
    ShellFileDialogSetup setup;
    setup.save = save;
    setup.fileTypes = {{FormatWide(L"%s (*.kvt)", typeName.c_str()), L"*.kvt"}};
    setup.defaultExtension = L"kvt";
    setup.owner = owner;
    return setup;
}

ShellFileDialogSetup ImageFileDialog(HWND owner) {
    ShellFileDialogSetup setup;
    setup.fileTypes = {{L"ISO (*.iso)", L"*.iso"}};
    setup.title = GetLocalizedString(L"QuickStartPage/VirtualImagePathTip",
                                     L"[Please select a bootable ISO image for installing the OS on your virtual "
                                     L"machine, or close this dialog to skip the setting]")
                      .str();
    setup.defaultExtension = L"iso";
    setup.owner = owner;
    return setup;
}

// Leaves save unset: the wizard picks an existing disk here, and a new one is made on the page
// behind its own button.
ShellFileDialogSetup DiskFileDialog(HWND owner) {
    ShellFileDialogSetup setup;
    setup.fileTypes = {{L"VHDX (*.vhdx)", L"*.vhdx"}, {L"VHD (*.vhd)", L"*.vhd"}};
    setup.title = GetLocalizedString(L"QuickStartPage/VirtualDiskPathTip",
                                     L"[Please select a VHD or VHDX virtual hard disk for the storage of your virtual "
                                     L"machine, or close this dialog to skip the setting]")
                      .str();
    setup.defaultExtension = L"vhdx";
    setup.owner = owner;
    return setup;
}

// The open dialog has no title of its own; saving adds one because it is the third dialog in a row
// and the user has to tell them apart.
ShellFileDialogSetup SaveLocationDialog(HWND owner) {
    auto setup = ConfigFileDialog(owner, true);
    setup.title = GetLocalizedString(L"QuickStartPage/ConfigurationNameTip",
                                     L"[Please specify the save location for the configuration file of your virtual "
                                     L"machine]")
                      .str();
    return setup;
}

// A dialog step as a whole: preparing it (its texts included) can fail like showing it, and
// every failure is no choice.
template <class Prepare>
std::optional<ShellFileDialogChoice> Choose(Prepare prepare) noexcept {
    try {
        return ShowShellFileDialog(prepare());
    } catch (...) {
        return std::nullopt;
    }
}

// A click whose thread cannot be started does nothing: without a thread there is no page to
// tell the user on, and the wizard stays usable.
template <class Start>
void StartIgnoringFailure(Start start) noexcept {
    try {
        start();
    } catch (...) {
        TraceSwallowed("starting the thread of a click");
    }
}

// The path of `target` as seen from the configuration file's folder, where there is one.
std::wstring RelativeToConfig(const std::wstring& configurationPath, const std::wstring& target) {
    // Both paths are passed as files, so the name of the configuration file itself does not count
    // as a folder. From C:\VMs\Test.kvt, the disk C:\VMs\Disks\a.vhdx becomes .\Disks\a.vhdx.
    // Paths without a common root, such as ones on two drives, have no relative form, and the
    // target is kept in full.
    wchar_t relative[MAX_PATH] = {};
    if (PathRelativePathToW(relative, configurationPath.c_str(), FILE_ATTRIBUTE_NORMAL, target.c_str(),
                            FILE_ATTRIBUTE_NORMAL))
        return relative;
    return target;
}

}  // namespace

// Builds the starting configuration without touching files. An empty path means that the step was
// skipped and adds no device, so the list can hold none, one or two entries; when both are there,
// the disk comes before the image.
VmConfig MakeQuickStartConfig(const std::string& name, const std::wstring& diskPath, const std::wstring& imagePath) {
    VmConfig config;
    config.Name = name;
    config.GuestType = GuestKind::Windows;
    config.ProcessorCount = 2;
    config.MemorySize = 2048;
    NetworkAdapterSettings adapter;
    adapter.Connected = true;
    config.NetworkAdapters.push_back(adapter);
    if (!diskPath.empty()) config.ScsiDevices.push_back({ScsiDeviceKind::VirtualDisk, WideToUtf8(diskPath)});
    if (!imagePath.empty()) config.ScsiDevices.push_back({ScsiDeviceKind::VirtualImage, WideToUtf8(imagePath)});
    return config;
}

// The page keeps the caller's string by pointer, so that string must outlive the page and the
// workers that hold it. With a null pointer the open flow does nothing, and with a null window the
// icon is left out.
QuickStartPage::QuickStartPage(HWND window, std::wstring* configurationPath)
    : window_(window), configurationPath_(configurationPath) {
    SetPageWindowTitle(window_, L"QuickStartPage/GridTitleTextBlock/Text");
    if (!window_) return;
    // LR_SHARED leaves the icon to the system, so nobody here destroys it. A missing icon is no
    // error: the window then keeps the one it has.
    HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(programIconResource), IMAGE_ICON, 256, 256,
                             LR_SHARED);
    if (icon) {
        SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
}

void QuickStartPage::InitializeComponent() {
    Application::LoadComponent(get_strong(), winrt::Windows::Foundation::Uri(L"ms-appx:///QuickStartPage.xaml"));
    // Each flow runs on a worker that holds the page, so that the wizard keeps painting
    // while a dialog is open.
    auto onWorker = [](void (QuickStartPage::*flow)()) {
        return [flow](QuickStartPage& page) {
            auto self = page.get_strong();
            StartIgnoringFailure([&] { StartDetachedThread([self, flow] { (self.get()->*flow)(); }); });
        };
    };
    clicks_.push_back(OnClick(*this, L"OpenConfigurationButton", onWorker(&QuickStartPage::OpenExistingConfig)));
    clicks_.push_back(OnClick(*this, L"CreateConfigurationButton", onWorker(&QuickStartPage::CreateConfig)));
    clicks_.push_back(OnClick(*this, L"NewVirtualHardDiskButton", [](auto& page) {
        StartIgnoringFailure([&] { StartNewVirtualHardDiskPageThread(page.window_); });
    }));
    clicks_.push_back(OnClick(*this, L"DocumentationButton", [](auto&) { OpenConfigurationReference(); }));
    clicks_.push_back(OnClick(*this, L"AboutButton",
                              [](auto& page) { StartIgnoringFailure([&] { StartAboutPageThread(page.window_); }); }));
}

// Runs on a worker, also several times at once if the button is clicked again while a dialog is
// open.
void QuickStartPage::OpenExistingConfig() {
    if (!configurationPath_) return;
    auto choice = Choose([this] { return ConfigFileDialog(window_, false); });
    bool chosen;
    {
        // Writing the path and testing it are one step under the lock, so chosen speaks of this
        // flow's own result. A dismissed or failed dialog stores an empty path, which also clears
        // an earlier choice, and the window stays open.
        std::lock_guard lock(pathMutex_);
        *configurationPath_ = choice ? choice->path : std::wstring();
        chosen = !configurationPath_->empty();
    }
    // Posted after the lock is released, and only for a path that was really chosen; the window's
    // own thread does the closing.
    if (chosen) PostMessageW(window_, WM_CLOSE, 0, 0);
}

void QuickStartPage::CreateConfig() {
    auto image = Choose([this] { return ImageFileDialog(window_); });
    auto disk = Choose([this] { return DiskFileDialog(window_); });
    auto location = Choose([this] { return SaveLocationDialog(window_); });
    if (!location || location->displayName.empty() || location->path.empty()) return;

    try {
        std::wstring name = location->displayName;
        if (auto dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
        const std::wstring& configurationPath = location->path;
        std::wstring imagePath = image ? RelativeToConfig(configurationPath, image->path) : std::wstring();
        std::wstring diskPath = disk ? RelativeToConfig(configurationPath, disk->path) : std::wstring();

        VmConfig config = MakeQuickStartConfig(WideToUtf8(name), diskPath, imagePath);
        SaveVmConfigFile(configurationPath, config);
        // The user picked the image and the disk themselves: the new file's own start asks no more.
        RecordChosenFiles(configurationPath);
        auto content = FormatWide(GetLocalizedStringOrKey(L"QuickStartPage/SuccessContentText").c_str(),
                                  configurationPath.c_str());
        ShowMessagePage(window_, GetLocalizedStringOrKey(L"QuickStartPage/SuccessInstructionText"),
                        winrt::hstring(content));
    } catch (...) {
        ShowErrorPage(window_, ToHResultError());
    }
}

}  // namespace Kivotos
