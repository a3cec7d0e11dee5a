// The documents sit beside the executable in a build tree; an installed program finds them in
// its shared folder (share/kivotos beside bin/).
#include "support/DocumentFolder.h"

#include <filesystem>
#include <system_error>

#include "KivotosInstallLayout.h"
#include "support/Files.h"
#include "support/ModulePath.h"
#include "support/Text.h"

std::wstring DocumentFolder() {
    std::wstring folder = GetModulePath();
    std::size_t cut = folder.rfind(PathSeparator);
    folder.resize(cut == std::wstring::npos ? 0 : cut);
    const std::filesystem::path beside(WideToUtf8(folder));
    std::error_code error;
    if (std::filesystem::is_directory(beside / "doc", error)) return folder;
    auto installed = (beside / KIVOTOS_INSTALLED_DATA_FROM_PROGRAM).lexically_normal();
    if (std::filesystem::is_directory(installed / "doc", error)) return Utf8ToWide(installed.string());
    return folder;
}
