/*
 * Runs one of the shell's file dialogs and reads the picked item back as text. The inner Show
 * throws on a failed COM call, and the exported function turns every exception into an empty
 * result, so callers have one outcome to test besides a choice.
 */
#include "pages/ShellFileDialog.h"

#include <combaseapi.h>
#include <shobjidl.h>
#include <winrt/Windows.Foundation.h>
#include <winrt/base.h>

namespace Kivotos {

namespace {

constexpr FILEOPENDIALOGOPTIONS addedOptions = FOS_NOCHANGEDIR | FOS_FORCEFILESYSTEM | FOS_DONTADDTORECENT;

std::wstring DisplayName(IShellItem& item, SIGDN form) {
    LPWSTR name = nullptr;
    winrt::check_hresult(item.GetDisplayName(form, &name));
    // GetDisplayName allocates the text and hands it over, so it is copied here and then freed
    // with CoTaskMemFree, which accepts null.
    std::wstring text = name ? name : L"";
    CoTaskMemFree(name);
    return text;
}

std::optional<ShellFileDialogChoice> Show(const ShellFileDialogSetup& setup) {
    winrt::com_ptr<IFileDialog> dialog;
    if (setup.save) {
        winrt::com_ptr<IFileSaveDialog> save;
        winrt::check_hresult(
            CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(save.put())));
        dialog = save.as<IFileDialog>();
    } else {
        winrt::com_ptr<IFileOpenDialog> open;
        winrt::check_hresult(
            CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(open.put())));
        dialog = open.as<IFileDialog>();
    }

    FILEOPENDIALOGOPTIONS options = 0;
    winrt::check_hresult(dialog->GetOptions(&options));
    // The flags are added to the ones the dialog already has; setting addedOptions alone would
    // drop its defaults.
    winrt::check_hresult(dialog->SetOptions(options | addedOptions));
    std::vector<COMDLG_FILTERSPEC> types;
    // Each entry only points into the strings of setup.fileTypes, so the pair is bound by
    // reference: pointers into a loop copy would dangle.
    for (const auto& [name, pattern] : setup.fileTypes) types.push_back({name.c_str(), pattern.c_str()});
    winrt::check_hresult(dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data()));
    if (setup.title) winrt::check_hresult(dialog->SetTitle(setup.title->c_str()));
    // File types count from one, so this is the first pair in setup.fileTypes.
    winrt::check_hresult(dialog->SetFileTypeIndex(1));
    winrt::check_hresult(dialog->SetDefaultExtension(setup.defaultExtension.c_str()));
    // Cancelling also arrives as a failed HRESULT, so it is an ordinary return here and not an
    // exception.
    if (FAILED(dialog->Show(setup.owner))) return std::nullopt;

    winrt::com_ptr<IShellItem> item;
    winrt::check_hresult(dialog->GetResult(item.put()));
    ShellFileDialogChoice choice;
    choice.displayName = DisplayName(*item, SIGDN_NORMALDISPLAY);
    choice.path = DisplayName(*item, SIGDN_FILESYSPATH);
    return choice;
}

}  // namespace

std::optional<ShellFileDialogChoice> ShowShellFileDialog(const ShellFileDialogSetup& setup) noexcept {
    try {
        return Show(setup);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace Kivotos
