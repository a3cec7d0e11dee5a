/*
 * Makes the configuration file's folder the process's current one, so that relative UTF-8 items
 * resolve against it afterwards.
 */
#include "support/ConfigurationFolder.h"

#include <fileapi.h>

#include "support/Files.h"
#include "support/Text.h"

void EnterConfigurationFolder(const std::wstring& configurationPath) {
    const std::wstring folder = FolderOf(configurationPath);
    if (!folder.empty()) SetCurrentDirectoryW(folder.c_str());
}

std::wstring ConfigurationItemPath(const std::string& item) { return GetAbsolutePath(Utf8ToWide(item)); }
