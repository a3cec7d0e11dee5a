#pragma once
// What writing a configuration back does to the file it was read from: every value the file
// holds that the written text drops or no longer holds as written, with the reason.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/VmConfig.h"

// One step into the file's document: a member, or a list entry by position. An entry of a list
// that was given as an object is named by its member key.
struct ConfigPathStep {
    std::string Key;
    std::optional<std::size_t> Index;
};
using ConfigPath = std::vector<ConfigPathStep>;

// For people: Kivotos.ScsiDevices[1].Type (keys other than plain words are quoted).
std::string FormatConfigPath(const ConfigPath& path);
// For the document: a JSON pointer, /Kivotos/ScsiDevices/1/Type.
std::string ConfigPathPointer(const ConfigPath& path);

struct ConfigChange {
    ConfigPath Path;      // where the value is; for a list entry, the entry
    std::string Message;  // what the program does with the value, and what it becomes
};

// The values of `document` (the file's JSON, which ParseVmConfig read as `read`) that the reader
// does not take as written: unknown keys, wrong types, texts outside their table, numbers cut
// or clamped, dropped list entries. A value equal to what it is read as is no change, even
// when the write-back leaves it out because it is the default.
std::vector<ConfigChange> FindReadChanges(const nlohmann::json& document, const VmConfig& read);

// The values of the file's record `fromFile` that writing `written` in its place replaces or
// drops. What `written` adds (keys the file left at their defaults, longer lists) is no change.
std::vector<ConfigChange> FindReplacedValues(const VmConfig& fromFile, const VmConfig& written);

// Both, for the text of a file: what writing `written` over it loses. Throws what ParseVmConfig
// throws for the text.
std::vector<ConfigChange> FindWriteBackChanges(std::string_view text, const VmConfig& written);
