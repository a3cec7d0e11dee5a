#pragma once
// The command line: arguments split by the platform runtime's rules, options in front, and the
// configuration path as the verbatim rest.
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct CommandLineParts {
    std::wstring ProgramName;
    std::map<std::wstring, std::wstring> Options;
    std::wstring Remainder;
};

std::vector<std::wstring> SplitCommandLine(std::wstring_view text);

CommandLineParts ParseCommandLine(std::wstring_view text, const std::vector<std::wstring>& prefixes,
                                  const std::vector<std::wstring>& separators);

// The path to open for a remainder: shells and file associations pass a path in one pair of
// double quotes. Such a remainder is read back as the one argument it is (so a path that holds
// quotes itself, passed as \"), any other remainder is taken as it stands.
std::wstring ConfigPathText(const std::wstring& remainder);
