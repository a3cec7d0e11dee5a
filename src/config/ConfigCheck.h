#pragma once
// Checking a configuration file's text: what the program would stop on, and every value it would
// ignore, change or drop when it writes the file back, each with its place in the text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class CheckSeverity { Error, Warning };

struct CheckFinding {
    CheckSeverity Severity = CheckSeverity::Warning;
    std::size_t Line = 1;
    std::size_t Column = 1;
    std::string Path;  // Kivotos.ScsiDevices[1].Type; empty for the text as a whole
    std::string Message;
};

// `text` is the file as ReadBomUtf8File returns it. The error, when there is one, is the only
// finding: the program reads nothing after it. Warnings come in the order of the text.
std::vector<CheckFinding> CheckConfigText(std::string_view text);

// 0 when there is nothing to say, 1 when the program would stop, 2 when it would only change
// something on write-back.
int CheckExitCode(const std::vector<CheckFinding>& findings);
