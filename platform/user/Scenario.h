#pragma once
// What the virtual user does, as a plain-text scenario: one action a line, words separated by
// spaces, a word with spaces in double quotes, '#' starts a comment. See README.md.
#include <string>
#include <string_view>
#include <vector>

namespace platform::user {

enum class ScenarioAction {
    Click,          // click <window> <element>
    Type,           // type <window> <element> <text>
    Expect,         // expect <window> <element> <text>
    ExpectLine,     // expect-line <window> <element> <text>: one line of the element's text is <text>
    ChooseFile,     // choose-file <path>: the answer of the next file dialog
    CancelFile,     // cancel-file: the next file dialog is cancelled
    OpenWith,       // open-with ok|cancel: the next "open with" choice
    Elevation,      // elevation yes|no: the next elevation prompt
    OutsideFiles,   // outside-files allow|refuse: waits for the question about files outside a
                    // configuration's folder and answers it
    Close,          // close <window>: the close button of its frame
    ShutdownGuest,  // shutdown-guest [<machine id>]
    Pause,          // pause: the toolbar's pause button, then wait until the machine is paused
    Resume,         // resume: the same button again, then wait until it runs
    Wait,           // wait <milliseconds>
    WaitWindow,     // wait-window <window>
    WaitClosed,     // wait-closed <window>
    WaitState,      // wait-state Created|Running|Paused|Saved|Stopped
    WaitSession,    // wait-session basic|enhanced: the newest open console session is of that kind
    WaitFile,       // wait-file <path>: the file exists (a test's sign that it has done its part)
};

struct ScenarioStep {
    int Line = 0;
    ScenarioAction Action = ScenarioAction::Wait;
    std::vector<std::wstring> Arguments;
    std::string Text;  // the line as written, for reports
};

// Throws std::invalid_argument naming the line for an unknown action, a wrong number of
// words, an unbalanced quote or a malformed value.
std::vector<ScenarioStep> ParseScenario(std::string_view text);

}  // namespace platform::user
