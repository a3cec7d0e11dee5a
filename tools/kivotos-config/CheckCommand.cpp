// kivotos-config check: what the program does with a configuration file, one line a finding.
#include <cstdio>
#include <string>

#include "Commands.h"
#include "config/ConfigCheck.h"
#include "support/Files.h"
#include "support/Text.h"

int RunCheckCommand(const std::wstring& path) {
    const std::string text = ReadBomUtf8File(GetAbsolutePath(path));
    const std::vector<CheckFinding> findings = CheckConfigText(text);
    // Findings name the file as it was typed, not by the absolute path used to read it.
    const std::string name = WideToUtf8(path);
    for (const auto& finding : findings) {
        std::string line = name + ":" + std::to_string(finding.Line) + ":" + std::to_string(finding.Column) + ": " +
                           (finding.Severity == CheckSeverity::Error ? "error: " : "warning: ");
        // A finding without a path goes straight from the severity to its message.
        if (!finding.Path.empty()) line += finding.Path + ": ";
        line += finding.Message + "\n";
        std::fputs(line.c_str(), stdout);
    }
    // If the output cannot be flushed the result is 1, whatever the findings say, so lost output
    // never looks like success.
    return std::fflush(stdout) == 0 ? CheckExitCode(findings) : 1;
}
