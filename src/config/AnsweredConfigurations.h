#pragma once
// The per-user record of the files outside their configuration's folder that the user let a
// configuration use: by the configuration file's path, the hash of the content last answered
// for (or last written by the program), and each file with whether the guest may write it.
// It also holds which configuration each guest state file belongs to (the first one that started
// with it), so that another configuration naming it is asked about it. Paths are full paths in
// UTF-8, links resolved.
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

struct GuestStateOwner {
    std::string Path;           // the guest state file
    std::string Configuration;  // the configuration file it belongs to
};

struct AnsweredConfigurations {
    std::vector<AnsweredConfiguration> Configurations;
    std::vector<GuestStateOwner> GuestStateFiles;

    // The configuration the guest state file at `path` belongs to; null when none is recorded.
    const std::string* GuestStateOwnerOf(std::string_view path) const;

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
