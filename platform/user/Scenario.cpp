/*
 * Turns the text of a scenario into a list of checked steps, without carrying any of them out.
 * ParseScenario cuts the text into lines, Words splits each line, the table in Actions gives the
 * action and how many arguments it takes, and CheckValue tests single arguments that have a fixed
 * form. The first error throws with its line number, so a caller gets either the whole scenario or
 * nothing.
 */
#include "user/Scenario.h"

#include <map>
#include <stdexcept>

#include "kernel/UtfText.h"

namespace platform::user {

namespace {

// The limits count the words after the action's name, both ends included: shutdown-guest with 0
// and 1 may stand alone or take one argument.
struct ActionShape {
    ScenarioAction action;
    std::size_t minimum;
    std::size_t maximum;
};

const std::map<std::string, ActionShape, std::less<>>& Actions() {
    static const std::map<std::string, ActionShape, std::less<>> actions = {
        {"click", {ScenarioAction::Click, 2, 2}},
        {"type", {ScenarioAction::Type, 3, 3}},
        {"expect", {ScenarioAction::Expect, 3, 3}},
        {"expect-line", {ScenarioAction::ExpectLine, 3, 3}},
        {"choose-file", {ScenarioAction::ChooseFile, 1, 1}},
        {"cancel-file", {ScenarioAction::CancelFile, 0, 0}},
        {"open-with", {ScenarioAction::OpenWith, 1, 1}},
        {"elevation", {ScenarioAction::Elevation, 1, 1}},
        {"outside-files", {ScenarioAction::OutsideFiles, 1, 1}},
        {"close", {ScenarioAction::Close, 1, 1}},
        {"shutdown-guest", {ScenarioAction::ShutdownGuest, 0, 1}},
        {"pause", {ScenarioAction::Pause, 0, 0}},
        {"resume", {ScenarioAction::Resume, 0, 0}},
        {"wait", {ScenarioAction::Wait, 1, 1}},
        {"wait-window", {ScenarioAction::WaitWindow, 1, 1}},
        {"wait-closed", {ScenarioAction::WaitClosed, 1, 1}},
        {"wait-state", {ScenarioAction::WaitState, 1, 1}},
        {"wait-session", {ScenarioAction::WaitSession, 1, 1}},
        {"wait-file", {ScenarioAction::WaitFile, 1, 1}},
    };
    return actions;
}

// Callers rely on this not returning; ParseScenario, for example, uses the table entry it looked
// up right after the check that calls it.
[[noreturn]] void Fail(int line, const std::string& why) {
    throw std::invalid_argument("scenario line " + std::to_string(line) + ": " + why);
}

// Words split at blanks; "..." keeps blanks, \" and \\ inside quotes stand for themselves.
std::vector<std::string> Words(std::string_view line, int number) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // A '#' starts a comment only where a word would begin: a#b stays one word, and so does a
        // quoted "#1".
        if (i >= line.size() || line[i] == '#') break;
        std::string word;
        // Quotes have a meaning only at the start of a word; in the middle of an unquoted word
        // they are ordinary characters, as are backslashes. An empty pair of quotes gives an empty
        // word, which counts as an argument.
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash before any other character is kept, so "C:\temp" needs no doubling.
                // A final one does: in "C:\" the last quote is read as text and the line fails as
                // unbalanced, while "C:\\" gives C:\.
                if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) c = line[i++];
                word += c;
            }
            if (!closed) Fail(number, "unbalanced quote");
            if (i < line.size() && line[i] != ' ' && line[i] != '\t') Fail(number, "text after a closing quote");
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Needs the step's Line and Action to be set. Values are compared with their case, so "running"
// fails for wait-state; actions that reach the default case accept any text.
void CheckValue(const ScenarioStep& step, const std::string& value) {
    auto oneOf = [&](std::initializer_list<const char*> allowed) {
        for (const char* each : allowed)
            if (value == each) return;
        Fail(step.Line, "'" + value + "' is not a value of this action");
    };
    switch (step.Action) {
    case ScenarioAction::OpenWith: oneOf({"ok", "cancel"}); break;
    case ScenarioAction::Elevation: oneOf({"yes", "no"}); break;
    case ScenarioAction::OutsideFiles: oneOf({"allow", "refuse"}); break;
    case ScenarioAction::WaitState: oneOf({"Created", "Running", "Paused", "Saved", "Stopped"}); break;
    case ScenarioAction::WaitSession: oneOf({"basic", "enhanced"}); break;
    case ScenarioAction::Wait:
        // Digits only, so "-5" and "1.5" fail. At most nine of them keeps the value to 999999999,
        // which fits a signed 32-bit integer.
        if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
            Fail(step.Line, "a wait takes milliseconds");
        break;
    default: break;
    }
}

}  // namespace

std::vector<ScenarioStep> ParseScenario(std::string_view text) {
    std::vector<ScenarioStep> steps;
    int number = 0;
    std::size_t start = 0;
    // The start may equal the size: empty text, or text ending in a newline, then yields one last
    // empty line, which adds no step.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        std::string_view line = text.substr(start,
                                            end == std::string_view::npos ? std::string_view::npos : end - start);
        ++number;
        // Files with CRLF line ends leave a '\r' here, which would otherwise become part of the
        // last word or follow a closing quote and fail.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto words = Words(line, number);
        if (!words.empty()) {
            auto found = Actions().find(words[0]);
            if (found == Actions().end()) Fail(number, "unknown action '" + words[0] + "'");
            const auto& shape = found->second;
            std::size_t count = words.size() - 1;
            if (count < shape.minimum || count > shape.maximum)
                Fail(number, "wrong number of words for '" + words[0] + "'");
            ScenarioStep step;
            step.Line = number;
            step.Action = shape.action;
            // Keeps the whole line, with its quotes and any comment, but without the line end.
            step.Text = std::string(line);
            // Actions with a fixed set of values take exactly one argument, so longer steps have
            // nothing to check. The test runs on the UTF-8 word, before it is widened below.
            if (count == 1) CheckValue(step, words[1]);
            for (std::size_t i = 1; i < words.size(); ++i) step.Arguments.push_back(Utf8ToWide(words[i]));
            steps.push_back(std::move(step));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return steps;
}

}  // namespace platform::user
