#pragma once
// The shell's file dialogs as the pages use them: prepared in one fixed order, shown owned by
// the page's window, and read back as a path. Any failure on the way (the dialog cannot be
// made or prepared, the user cancels, the result cannot be read) counts as no choice.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <windef.h>

namespace Kivotos {

struct ShellFileDialogSetup {
    bool save = false;
    std::vector<std::pair<std::wstring, std::wstring>> fileTypes;  // (name, pattern), in order
    std::optional<std::wstring> title;                             // none: the dialog's own
    std::wstring defaultExtension;
    HWND owner = nullptr;
};

struct ShellFileDialogChoice {
    std::wstring path;         // the file-system path
    std::wstring displayName;  // the name as the shell shows it
};

// Adds "do not change the working folder", "file-system items only" and "not on the recent
// files list" to the dialog's options, sets the file types, the title, selects type 1, sets
// the default extension and shows the dialog. Nothing when there is no choice.
std::optional<ShellFileDialogChoice> ShowShellFileDialog(const ShellFileDialogSetup& setup) noexcept;

}  // namespace Kivotos
