#pragma once
// What a start refuses although the file reads: the host makes no machine without processors
// or memory. The start and `kivotos-config check` both ask this, so that no value passes one
// and fails the other.
#include <string>

#include "config/ConfigFile.h"
#include "config/VmConfig.h"

// Throws std::runtime_error with the reader's own texts, "Invalid Processor Count" or
// "Invalid Memory Size".
void CheckVmConfigCanStart(const VmConfig& config);

// The file as a start reads it: LoadVmConfigFile, then CheckVmConfigCanStart. Every failure
// keeps its code and text and gets a line below it naming the file: for a value the program
// refuses "FILE:LINE:COLUMN: KEY" as kivotos-config check finds it, for a file that cannot be
// read what was tried. Throws winrt::hresult_error (ToHResultError's code for the reader's
// exceptions).
VmConfigFile LoadVmConfigFileToStart(const std::wstring& path);
