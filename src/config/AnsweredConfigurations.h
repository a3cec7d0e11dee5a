#pragma once
// The per-user record of the files outside their configuration's folder that the user let a
// configuration use: by the configuration file's path, the hash of the content last answered
// for (or last written by the program), and each file with whether the guest may write it.
// Paths are full paths in UTF-8, links resolved.
#include <string>
#include <string_view>
#include <vector>

struct AnsweredFile {
    std::string Path;
    bool Writable = false;
};

struct AnsweredConfiguration {
    std::string Path;
    std::string ContentHash;
    std::vector<AnsweredFile> Files;
};

struct AnsweredConfigurations {
    std::vector<AnsweredConfiguration> Configurations;

    // The entry of the configuration file at `path`; null when it has none.
    AnsweredConfiguration* Find(std::string_view path);
    // The entry, made empty when there was none.
    AnsweredConfiguration& Entry(std::string_view path);
};

// Whether `file` was allowed for the configuration, for writing when `writable`.
bool IsAnswered(const AnsweredConfiguration& configuration, std::string_view file, bool writable);
// Adds `file`, or widens its entry to writing.
void AddAnswered(AnsweredConfiguration& configuration, std::string_view file, bool writable);

// The record's text (JSON). Throws std::invalid_argument for a text that is not one, so that
// nothing of a damaged or forged record counts as answered.
AnsweredConfigurations ParseAnsweredConfigurations(std::string_view text);
std::string SerializeAnsweredConfigurations(const AnsweredConfigurations& record);
