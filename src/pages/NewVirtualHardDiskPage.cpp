#include "pages/NewVirtualHardDiskPage.h"

#include <limits>

#include <virtdisk.h>
#include <winrt/Windows.UI.Xaml.Markup.h>

#include "pages/MessagePage.h"
#include "pages/PageEvents.h"
#include "pages/ShellFileDialog.h"
#include "support/DetachedThread.h"
#include "support/Errors.h"
#include "support/SwallowedFailure.h"
#include "support/Text.h"
#include "support/UniqueHandle.h"
#include "xamlhost/LocalizedStrings.h"

namespace Kivotos {

using namespace winrt::Windows::UI::Xaml;
using namespace winrt::Windows::UI::Xaml::Controls;

namespace {

// Shows the error on a thread of its own, so that the page's thread keeps handling the
// windows the error page disables and enables again.
void ReportOnErrorPage(HWND window, const winrt::hresult_error& error) noexcept {
    try {
        StartDetachedThread([window, error] { ShowErrorPage(window, error); });
    } catch (...) {
        // Without a thread there is no way left to tell the user.
        TraceSwallowed("starting the error page's thread");
    }
}

void CreateVirtualHardDisk(const NewVirtualHardDiskRequest& request) {
    HWND window = request.Page->WindowHandle();
    // With both the device and the vendor unknown, the system derives the format from the
    // extension of the file name.
    VIRTUAL_STORAGE_TYPE storageType{VIRTUAL_STORAGE_TYPE_DEVICE_UNKNOWN, VIRTUAL_STORAGE_TYPE_VENDOR_UNKNOWN};
    CREATE_VIRTUAL_DISK_PARAMETERS parameters{};
    // Version 2 parameters require VIRTUAL_DISK_ACCESS_NONE as the access mask. Without the full
    // allocation flag, the file starts small and grows up to MaximumSize.
    parameters.Version = CREATE_VIRTUAL_DISK_VERSION_2;
    parameters.Version2.MaximumSize = request.MaximumSize;
    UniqueHandle disk;
    DWORD error = CreateVirtualDisk(&storageType, request.FileName.c_str(), VIRTUAL_DISK_ACCESS_NONE, nullptr,
                                    CREATE_VIRTUAL_DISK_FLAG_NONE, 0, &parameters, nullptr, disk.put());
    if (error != ERROR_SUCCESS) {
        ShowErrorPage(window, winrt::hresult_error(HRESULT_FROM_WIN32(error)));
        return;
    }
    // Closes the disk before the notice, which may stay open for long, so that the file is not
    // held in use meanwhile.
    disk.reset();
    std::wstring content = FormatWide(request.SuccessContent.c_str(), request.FileName.c_str());
    ShowMessagePage(window, request.SuccessInstruction, winrt::hstring(content));
    // DestroyWindow works only on the thread that made the window, so the worker posts a close
    // request instead.
    PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace

std::optional<std::uint64_t> ParseVirtualHardDiskSize(std::wstring_view text) noexcept {
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - L'0');
        // Tests before multiplying, because the product could wrap around. With
        // 1844674407370955161 read so far, a next digit 5 gives the limit 1844674407370955161 and
        // passes, while a 6 gives 1844674407370955160 and is refused.
        if (value > (largest - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

NewVirtualHardDiskPage::NewVirtualHardDiskPage(HWND window) : window_(window) {
    SetPageWindowTitle(window_, L"NewVirtualHardDiskPage/GridTitleTextBlock/Text");
}

void NewVirtualHardDiskPage::InitializeComponent() {
    Application::LoadComponent(get_strong(),
                               winrt::Windows::Foundation::Uri(L"ms-appx:///NewVirtualHardDiskPage.xaml"));
    dispatcher_ = winrt::Windows::System::DispatcherQueue::GetForCurrentThread();
    sizeTextBox_ = FindName<TextBox>(L"SizeTextBox");
    fileNameTextBox_ = FindName<TextBox>(L"FileNameTextBox");

    handlers_.push_back(OnClick(*this, L"CreateButton", [](auto& page) { page.Create(); }));
    handlers_.push_back(OnClick(*this, L"CancelButton", [](auto& page) {
        if (page.window_) DestroyWindow(page.window_);
    }));
    handlers_.push_back(OnClick(*this, L"FileNameBrowseButton", [](auto& page) { page.Browse(); }));
    // Only digits get in. The box keeps what the person typed, an emptied box too: writing a
    // text back while they type would move the caret under their next key. The size is read
    // when it is used.
    handlers_.push_back(
        sizeTextBox_->BeforeTextChanging(winrt::auto_revoke, [](const std::shared_ptr<TextBox>&,
                                                                const TextBoxBeforeTextChangingEventArgs& args) {
            for (wchar_t c : args.NewText())
                if (c < L'0' || c > L'9') {
                    args.Cancel(true);
                    return;
                }
        }));
}

void NewVirtualHardDiskPage::Create() {
    try {
        auto request = std::make_shared<NewVirtualHardDiskRequest>();
        request->FileName = fileNameTextBox_->Text().str();
        // An emptied box means no size at all: refused here as 0 is, before the disk service
        // answers with a code that says nothing of the box.
        const auto& sizeText = sizeTextBox_->Text();
        auto size = sizeText.empty() ? std::optional<std::uint64_t>(0) : ParseVirtualHardDiskSize(sizeText);
        if (!size || *size == 0) {
            const wchar_t* why = size ? L"NewVirtualHardDiskPage/ZeroSizeText"
                                      : L"NewVirtualHardDiskPage/InvalidSizeText";
            ReportOnErrorPage(window_, winrt::hresult_error(E_INVALIDARG, GetLocalizedStringOrKey(why)));
            return;
        }
        request->MaximumSize = *size;
        request->Page = get_strong();
        request->SuccessInstruction = GetLocalizedStringOrKey(L"NewVirtualHardDiskPage/SuccessInstructionText");
        request->SuccessContent = GetLocalizedStringOrKey(L"NewVirtualHardDiskPage/SuccessContentText");
        StartDetachedThread([request] {
            try {
                CreateVirtualHardDisk(*request);
            } catch (...) {
                ShowErrorPage(request->Page->WindowHandle(), ToHResultError());
            }
        });
    } catch (...) {
        ReportOnErrorPage(window_, ToHResultError());
    }
}

void NewVirtualHardDiskPage::Browse() try {
    auto page = get_strong();
    StartDetachedThread([page] {
        ShellFileDialogSetup setup;
        setup.save = true;
        setup.fileTypes = {{L"VHDX (*.vhdx)", L"*.vhdx"}, {L"VHD (*.vhd)", L"*.vhd"}};
        setup.defaultExtension = L"vhdx";
        setup.owner = page->window_;
        auto choice = ShowShellFileDialog(setup);
        // A dismissed dialog leaves the file name as typed.
        if (!choice || !page->dispatcher_) return;
        // The text box may be changed only on its own thread. The path is copied into the queued
        // call, since choice ends with the worker's function.
        page->dispatcher_->TryEnqueue(winrt::Windows::System::DispatcherQueuePriority::Normal,
                                      [page, path = choice->path] { page->fileNameTextBox_->Text(path); });
    });
} catch (...) {
    ReportOnErrorPage(window_, ToHResultError());
}

}  // namespace Kivotos
