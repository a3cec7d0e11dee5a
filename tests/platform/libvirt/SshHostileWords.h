#pragma once
// Words a shell would change if they were not quoted, for the round trips of commands.
#include <string>
#include <vector>

inline std::vector<std::string> HostileWords(const std::string& canary) {
    return {"two words",
            "it's",
            "\"double\"",
            "$(touch " + canary + ")",
            "`touch " + canary + "`",
            "; touch " + canary,
            "| touch " + canary,
            "line\nbreak",
            "-n",
            "--",
            "",
            "*",
            "~",
            "$HOME",
            "${IFS}",
            "back\\slash",
            "'",
            "''",
            "tab\there",
            "!event",
            "#comment",
            "a&b",
            "<in >out",
            "\xc3\xa9t\xc3\xa9",
            "\x01\x7f"};
}

// What `printf '%s\n' WORDS...` prints for them.
inline std::string ExpectedPrintfOutput(const std::vector<std::string>& words) {
    std::string output;
    for (const auto& word : words) output += word + "\n";
    return output;
}
