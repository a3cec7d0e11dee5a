// The documents ship beside the executable.
#include "support/DocumentFolder.h"

#include "support/Files.h"
#include "support/ModulePath.h"

std::wstring DocumentFolder() {
    std::wstring folder = GetModulePath();
    std::size_t cut = folder.rfind(PathSeparator);
    // Drops the separator too: C:\App\x.exe gives C:\App. Without a separator the result is empty.
    folder.resize(cut == std::wstring::npos ? 0 : cut);
    return folder;
}
