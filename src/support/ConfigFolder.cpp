/*
 * Resolves relative items through the process's current folder, so EnterConfigFolder has to run
 * before ConfigItemPath is asked for one.
 */
#include "support/ConfigFolder.h"

#include <fileapi.h>

#include "support/Files.h"
#include "support/Text.h"

void EnterConfigFolder(const std::wstring& configurationPath) {
    const std::wstring folder = FolderOf(configurationPath);
    if (!folder.empty()) SetCurrentDirectoryW(folder.c_str());
}

std::wstring ConfigItemPath(const std::string& item) { return GetAbsolutePath(Utf8ToWide(item)); }
