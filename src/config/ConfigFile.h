#pragma once
// The configuration file and its text: reading validates and normalises, writing emits only
// what differs from the defaults.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/VmConfig.h"

// `text` is the whole file as ReadBomUtf8File returns it, byte-order mark included.
// Throws the JSON library's exceptions unchanged (malformed text, a missing "Kivotos", "Type",
// "GuestType" or "Name", a wrong type for one of them) and std::runtime_error with
// "Invalid Virtual Machine Configuration", "Invalid Version", "Invalid Processor Count" or
// "Invalid Memory Size". Everything else that is wrong in the file is absorbed as defaults.
VmConfig ParseVmConfig(std::string_view text);
// The JSON value of the text as ParseVmConfig reads it (strict end of input, a NUL included);
// throws the JSON library's parse errors.
nlohmann::json ParseConfigJson(std::string_view text);
// The JSON text (2-space indent, no trailing newline) without the byte-order mark. Throws the
// JSON library's type error for a text field that is not UTF-8.
std::string SerializeVmConfig(const VmConfig& config);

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
