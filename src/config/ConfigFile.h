#pragma once
// The configuration file: its text and the record it holds, loaded and saved by path.
#include <string>

#include "config/VmConfig.h"

// A configuration file as read: its whole text, mark included, and the configuration it holds.
struct VmConfigFile {
    std::string Text;
    VmConfig Config;
};
// Throws what ReadBomUtf8File and ParseVmConfig throw.
VmConfigFile LoadVmConfigFile(const std::wstring& path);
// The file as a start reads it: LoadVmConfigFile, then CheckVmConfigCanStart. Every failure
// keeps its code and text and gets a line below it naming the file: for a value the program
// refuses "FILE:LINE:COLUMN: KEY" as kivotos-config check finds it, for a file that cannot be
// read what was tried. Throws winrt::hresult_error (ToHResultError's code for the reader's
// exceptions).
VmConfigFile LoadVmConfigFileToStart(const std::wstring& path);
// Replaces the file at `path` with `config`'s text behind the byte-order mark. Throws what
// SerializeVmConfig and WriteBomUtf8File throw.
void SaveVmConfigFile(const std::wstring& path, const VmConfig& config);
