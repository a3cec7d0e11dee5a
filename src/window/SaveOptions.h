#pragma once
// The options of a save of the machine's state into a file.
#include <string>

// {"SaveStateFilePath":"<path>","SaveType":"ToFile"}: compact, members in key order, the path
// as UTF-8.
std::string BuildSaveOptionsDocument(const std::wstring& saveStateFilePath);
