#pragma once
// The folder the relative paths of a configuration resolve against: the configuration file's
// own. Startup makes it the process's current folder once, before the main window opens; every
// path the configuration names is resolved through ConfigItemPath.
#include <string>

// Makes the folder of `configurationPath` the one relative items resolve against; nothing when
// the path names no folder.
void EnterConfigFolder(const std::wstring& configurationPath);

// The full path of an item of the configuration (UTF-8, as the file holds it), a relative one
// taken from the configuration's folder. Empty on failure.
std::wstring ConfigItemPath(const std::string& item);
