#pragma once
// The virtual user: plays a scenario (Scenario.h) on a thread of its own, acting through the
// window system and the pages' automation as a person would, and answers the platform's
// dialogs and prompts as the scenario says (it is the process's user agent while it lives).
//
// Answers (choose-file, cancel-file, open-with, elevation) are kept for the next question of
// their kind; a question that finds none waits for the scenario to give one, and is declined
// once the scenario has ended. Every other step waits for what it needs (a window, an element,
// a machine state) up to a time limit. A step that fails ends the process with
// ScenarioFailedExitCode after saying why on standard error.
//
// Agreeing to an elevation prompt hands the rest of the scenario to the elevated copy, which
// starts at the line after the answer (KIVOTOS_USER_SCENARIO_START).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../kernel/UserAgent.h"
#include "Scenario.h"

namespace platform::user {

inline constexpr unsigned ScenarioFailedExitCode = 0x4B560001u;

struct VirtualUserOptions {
    // Steps on lines before this one are skipped.
    int StartLine = 1;
    std::chrono::milliseconds StepLimit{30000};
    // Each step is written to standard error before it runs.
    bool Trace = false;
};

class VirtualUser {
public:
    // Installs the agent and starts playing.
    VirtualUser(std::vector<ScenarioStep> steps, VirtualUserOptions options);
    // Stops playing (a step in progress gives up) and puts the previous agent back.
    ~VirtualUser();
    VirtualUser(const VirtualUser&) = delete;
    VirtualUser& operator=(const VirtualUser&) = delete;

    // True once every step has been played.
    bool Finished() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<UserAgent> previousAgent_;
};

// KIVOTOS_USER_SCENARIO names the scenario file; null when it is not set. A file that cannot be
// read or parsed is reported on standard error and ends the process with ScenarioFailedExitCode.
std::unique_ptr<VirtualUser> StartVirtualUserFromEnvironment();

}  // namespace platform::user
