// The folder part of a path.
#include <cwctype>

#include "support/Files.h"

namespace {

// What comes before the separator of a root folder: nothing, or a drive.
bool IsRootPrefix(std::wstring_view prefix) {
    return prefix.empty() || (prefix.size() == 2 && prefix[1] == L':' && std::iswalpha(prefix[0]));
}

}  // namespace

std::wstring FolderOf(const std::wstring& path) {
    auto separator = path.rfind(PathSeparator);
    if (separator == std::wstring::npos) return {};
    // Cut before the separator, a root would become a drive-relative name or nothing at all.
    if (IsRootPrefix(std::wstring_view(path).substr(0, separator))) return path.substr(0, separator + 1);
    return path.substr(0, separator);
}
