/*
 * Plays a parsed scenario on a runner thread and answers the process's dialogs and elevation
 * prompts from it. The runner takes the steps in order. Steps that act on the interface or a
 * machine poll until they succeed or run out of time, while answer steps only push into queues. A
 * question reaches the installed agent on the asker's own thread, which blocks there until the
 * runner queues an answer or the playing ends. Runner, agent and owner share one state object,
 * whose single mutex and condition variable cover the queues and the flags that end the playing.
 */
#include "user/VirtualUser.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fileapi.h>
#include <linuxentry.h>
#include <processthreadsapi.h>
#include <winrt/base.h>

#include "host/compute/ComputeHost.h"
#include "host/console/ConsoleService.h"
#include "host/process/ElevatedLaunch.h"
#include "kernel/ThreadStart.h"
#include "kernel/UtfText.h"
#include "windowing/DesktopLayout.h"
#include "windowing/UserInput.h"
#include "xaml/Automation.h"

namespace platform::user {

namespace {

// The step ends because the user stops playing, not because it failed.
struct Stopped {};

// Ends up in Run's handler for standard exceptions, which reports the text and ends the process.
struct StepFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const wchar_t* MainWindowClass = L"KivotosMainWindow";
constexpr const wchar_t* PauseButton = L"PauseVirtualMachineButton";
constexpr const wchar_t* AllowOutsideFilesButton = L"AllowOutsideFilesButton";
constexpr const wchar_t* RefuseOutsideFilesButton = L"RefuseOutsideFilesButton";

// Clicks the element in the first visible top-level window whose page has it.
bool ClickInAnyWindow(const std::wstring& element) {
    // Stops at the first click that succeeds, so at most one window receives it.
    for (const auto& window : windowing::ListTopLevelWindows())
        if (window.visible && xaml::ClickElement(window.window, element)) return true;
    return false;
}

// The most recent visible top-level window with this title or class.
HWND FindWindowNamed(const std::wstring& name) {
    // The search does not stop at a match: a later one overwrites an earlier one, so the list's
    // order decides between two windows of the same name.
    HWND found = nullptr;
    for (const auto& window : windowing::ListTopLevelWindows())
        if (window.visible && (window.text == name || window.className == name)) found = window.window;
    return found;
}

// Compares whole lines, never parts of them. In "a\nbc" the line "bc" is found: the first pass
// compares "a", then start becomes 2 and the rest is taken. A text ending in a newline has an
// empty last line, and an empty text is one empty line.
bool HasLine(std::wstring_view text, std::wstring_view line) {
    for (std::size_t start = 0;;) {
        auto end = text.find(L'\n', start);
        if (text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start) == line)
            return true;
        if (end == std::wstring_view::npos) return false;
        start = end + 1;
    }
}

std::optional<host::ComputeSystemInfo> FirstMachine() {
    auto machines = host::ComputeSystems();
    if (machines.empty()) return std::nullopt;
    // A machine in any state but Stopped is preferred; the first in the list stands in when all
    // are stopped.
    for (const auto& machine : machines)
        if (machine.State != host::ComputeSystemState::Stopped) return machine;
    return machines.front();
}

}  // namespace

// Held by shared pointers from the owner, the agent and the runner's closure, so it outlives
// whichever of them goes first. The mutex guards the queues and the three flags. The steps and
// options are filled in before the runner starts and only read afterwards, so they need no lock.
struct VirtualUser::State {
    std::vector<ScenarioStep> steps;
    VirtualUserOptions options;

    mutable std::mutex mutex;
    std::condition_variable changed;
    // An empty optional inside the queue is a cancelled dialog, which is a real answer and not a
    // missing one.
    std::deque<std::optional<std::wstring>> fileAnswers;
    std::deque<bool> openWithAnswers;
    std::deque<std::pair<bool, int>> elevationAnswers;  // the answer and its line
    bool finished = false;
    bool stopping = false;
    bool handedOff = false;
    std::thread runner;

    // Call with the mutex held.
    bool Ended() const { return finished || stopping || handedOff; }

    // The next answer of a queue, waiting while the scenario may still give one.
    template <class T>
    std::optional<T> Take(std::deque<T>& answers) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !answers.empty() || Ended(); });
        // The queue is looked at before the flags matter, so an answer given before the scenario
        // ended still reaches a question asked after it.
        if (answers.empty()) return std::nullopt;
        T answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }

    // Runs the change under the mutex, then wakes everyone. One condition variable serves waiters
    // with different conditions (each queue, and the runner's own pauses), so waking a single one
    // could pick a thread that has nothing to do.
    void Give(const std::function<void()>& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }

    // Polls `ready` until it holds; false when the step's time is up.
    bool WaitUntil(const std::function<bool()>& ready) {
        auto deadline = std::chrono::steady_clock::now() + options.StepLimit;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping || handedOff) throw Stopped{};
            }
            // Called without the mutex, because the check reaches into windows and machines, and
            // another thread may need the mutex for Take meanwhile. It comes before the deadline
            // test, so even a time limit of zero gets one try.
            if (ready()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::unique_lock lock(mutex);
            // Sleeps 10 ms between tries, but wakes at once when the playing is stopped or handed
            // off; the next pass then throws Stopped.
            changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return stopping || handedOff; });
        }
    }

    void Require(bool done, const std::string& what) {
        if (!done) throw StepFailure(what);
    }

    HWND WaitForWindow(const std::wstring& name) {
        HWND window = nullptr;
        Require(WaitUntil([&] { return (window = FindWindowNamed(name)) != nullptr; }),
                "no window '" + WideToUtf8(name) + "'");
        return window;
    }

    void WaitForState(const std::wstring& state) {
        std::string wanted = WideToUtf8(state);
        // Any machine in the list may satisfy this, not just the one FirstMachine would pick.
        Require(WaitUntil([&] {
                    for (const auto& machine : host::ComputeSystems())
                        if (wanted == host::ComputeSystemStateName(machine.State)) return true;
                    return false;
                }),
                "no machine became " + wanted);
    }

    void WaitForSession(const std::wstring& kind) {
        const auto wanted = kind == L"enhanced" ? host::ConsoleSessionKind::Enhanced : host::ConsoleSessionKind::Basic;
        Require(WaitUntil([&] {
                    auto sessions = host::ConsoleSessions();
                    // Only the last session in the list counts; an earlier one of the wanted kind
                    // does not satisfy the step.
                    return !sessions.empty() && sessions.back().Kind == wanted;
                }),
                "no " + WideToUtf8(kind) + " session opened");
    }

    // Clicks the toolbar's pause toggle from `checked` to the other state.
    void TogglePause(bool checked, const wchar_t* state) {
        // The click comes last and is tried only while the button shows the expected state.
        // Pausing a machine that is already paused therefore times out instead of resuming it, and
        // the first successful click ends the polling before it can toggle back.
        Require(WaitUntil([&] {
                    HWND window = FindWindowNamed(MainWindowClass);
                    return window && xaml::ReadElementChecked(window, PauseButton) == checked &&
                           xaml::ClickElement(window, PauseButton);
                }),
                checked ? "the machine is not paused" : "the pause button cannot be clicked");
        WaitForState(state);
    }

    void Play(const ScenarioStep& step) {
        // Arguments are indexed by position without a count check, so each step must carry as many
        // as its action reads; only ShutdownGuest accepts none.
        const auto& a = step.Arguments;
        switch (step.Action) {
        case ScenarioAction::Click:
            Require(WaitUntil([&] {
                        HWND window = FindWindowNamed(a[0]);
                        return window && xaml::ClickElement(window, a[1]);
                    }),
                    "no element '" + WideToUtf8(a[1]) + "' to click in '" + WideToUtf8(a[0]) + "'");
            break;
        case ScenarioAction::Type:
            Require(WaitUntil([&] {
                        HWND window = FindWindowNamed(a[0]);
                        return window && xaml::TypeIntoElement(window, a[1], a[2]);
                    }),
                    "no text box '" + WideToUtf8(a[1]) + "' in '" + WideToUtf8(a[0]) + "'");
            break;
        case ScenarioAction::Expect:
        case ScenarioAction::ExpectLine: {
            const bool whole = step.Action == ScenarioAction::Expect;
            // Lives outside the check so that the failure message can show the text read last.
            std::wstring seen;
            bool matched = WaitUntil([&] {
                HWND window = FindWindowNamed(a[0]);
                if (!window) return false;
                seen = xaml::ReadElementText(window, a[1]).value_or(L"");
                return whole ? seen == a[2] : HasLine(seen, a[2]);
            });
            Require(matched, "'" + WideToUtf8(a[1]) + "' shows '" + WideToUtf8(seen) + "'");
            break;
        }
        // The four answer steps only queue and return at once; they succeed whether or not a
        // question ever comes.
        case ScenarioAction::ChooseFile: Give([&] { fileAnswers.push_back(a[0]); }); break;
        case ScenarioAction::CancelFile: Give([&] { fileAnswers.push_back(std::nullopt); }); break;
        case ScenarioAction::OpenWith: Give([&] { openWithAnswers.push_back(a[0] == L"ok"); }); break;
        case ScenarioAction::Elevation: Give([&] { elevationAnswers.emplace_back(a[0] == L"yes", step.Line); }); break;
        case ScenarioAction::OutsideFiles: {
            const std::wstring button = a[0] == L"allow" ? AllowOutsideFilesButton : RefuseOutsideFilesButton;
            Require(WaitUntil([&] { return ClickInAnyWindow(button); }),
                    "no question about files outside the configuration's folder");
            break;
        }
        case ScenarioAction::Close:
            Require(WaitUntil([&] {
                        HWND window = FindWindowNamed(a[0]);
                        return window && windowing::UserClose(window);
                    }),
                    "no window '" + WideToUtf8(a[0]) + "' to close");
            break;
        case ScenarioAction::ShutdownGuest:
            Require(WaitUntil([&] {
                        // An argument names the machine directly. Without one, the machine is
                        // picked afresh on every try and must be Running, so the step waits
                        // through a start or a pause.
                        if (!a.empty()) return host::ShutDownGuest(WideToUtf8(a[0]));
                        auto machine = FirstMachine();
                        return machine && machine->State == host::ComputeSystemState::Running &&
                               host::ShutDownGuest(machine->Id);
                    }),
                    "no running machine to shut down");
            break;
        case ScenarioAction::Pause: TogglePause(false, L"Paused"); break;
        case ScenarioAction::Resume: TogglePause(true, L"Running"); break;
        case ScenarioAction::Wait: {
            // Does not go through WaitUntil, so the pause may be longer than the step limit. Text
            // that is not a number makes stoul throw, which fails the step.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoul(WideToUtf8(a[0])));
            std::unique_lock lock(mutex);
            changed.wait_until(lock, until, [&] { return stopping || handedOff; });
            break;
        }
        case ScenarioAction::WaitWindow: WaitForWindow(a[0]); break;
        case ScenarioAction::WaitClosed:
            // Also holds when the window never opened, so a scenario that must see it first needs
            // a WaitWindow step before this one.
            Require(WaitUntil([&] { return FindWindowNamed(a[0]) == nullptr; }),
                    "the window '" + WideToUtf8(a[0]) + "' stays open");
            break;
        case ScenarioAction::WaitState: WaitForState(a[0]); break;
        case ScenarioAction::WaitSession: WaitForSession(a[0]); break;
        case ScenarioAction::WaitFile:
            Require(WaitUntil([&] { return GetFileAttributesW(a[0].c_str()) != INVALID_FILE_ATTRIBUTES; }),
                    "no file '" + WideToUtf8(a[0]) + "'");
            break;
        }
    }

    void Run() {
        for (const auto& step : steps) {
            if (step.Line < options.StartLine) continue;
            {
                std::lock_guard lock(mutex);
                // Answer steps never poll and a Wait step just returns early, so the flags are
                // checked here as well before the next step begins.
                if (stopping || handedOff) break;
            }
            if (options.Trace) std::fprintf(stderr, "user: %s\n", step.Text.c_str());
            try {
                Play(step);
            } catch (const Stopped&) {
                break;
            } catch (const std::exception& error) {
                Fail(step, error.what());
            } catch (const winrt::hresult_error& error) {
                Fail(step, WideToUtf8(std::wstring(error.message())));
            } catch (...) {
                Fail(step, "unexpected error");
            }
        }
        // Reached after an early break too. It releases questions that wait on an empty queue,
        // which are then declined.
        Give([&] { finished = true; });
    }

    [[noreturn]] void Fail(const ScenarioStep& step, const std::string& why) {
        std::fprintf(stderr, "kivotos: scenario line %d (%s) failed: %s\n", step.Line, step.Text.c_str(), why.c_str());
        ExitProcess(ScenarioFailedExitCode);
    }
};

namespace {

// Each call may block the asking thread until the runner queues an answer, so the runner must be
// able to go on without that thread.
class ScenarioAgent : public UserAgent {
public:
    explicit ScenarioAgent(std::shared_ptr<VirtualUser::State> state) : state_(std::move(state)) {}

    std::optional<std::wstring> ChooseFile(const FileDialogRequest&) override {
        auto answer = state_->Take(state_->fileAnswers);
        // No answer at all and a queued cancel both come out as an empty result.
        return answer ? *answer : std::nullopt;
    }
    bool OpenWith(HWND__*, const std::wstring&) override {
        return state_->Take(state_->openWithAnswers).value_or(false);
    }
    bool ConfirmElevation(const std::wstring&) override {
        auto answer = state_->Take(state_->elevationAnswers);
        if (!answer || !answer->first) return false;
        // The elevated copy plays on from the next line; this process only waits for it.
        host::SetElevatedLaunchEnvironment("KIVOTOS_USER_SCENARIO_START", std::to_string(answer->second + 1));
        // Set before agreeing, so that the runner gives up at its next check and the two processes
        // do not both play the remaining steps.
        state_->Give([&] { state_->handedOff = true; });
        return true;
    }

private:
    std::shared_ptr<VirtualUser::State> state_;
};

}  // namespace

VirtualUser::VirtualUser(std::vector<ScenarioStep> steps, VirtualUserOptions options)
    : state_(std::make_shared<State>()) {
    state_->steps = std::move(steps);
    state_->options = options;
    // Installed before the runner starts, so a question raised by the very first step already
    // finds this agent.
    previousAgent_ = SetUserAgent(std::make_shared<ScenarioAgent>(state_));
    state_->runner = StartThread("virtual-user", [state = state_] { state->Run(); });
}

VirtualUser::~VirtualUser() {
    // Wakes both the runner and any question still waiting; without it the join could last as long
    // as the current step.
    state_->Give([&] { state_->stopping = true; });
    if (state_->runner.joinable()) state_->runner.join();
    // Only after the join, so questions raised during the last step do not go to the previous
    // agent.
    SetUserAgent(previousAgent_);
}

bool VirtualUser::Finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

std::unique_ptr<VirtualUser> StartVirtualUserFromEnvironment() {
    const char* file = std::getenv("KIVOTOS_USER_SCENARIO");
    if (!file || !*file) return nullptr;
    try {
        std::ifstream input(file, std::ios::binary);
        if (!input) throw std::runtime_error(std::string("cannot read the scenario ") + file);
        std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        VirtualUserOptions options;
        if (const char* start = std::getenv("KIVOTOS_USER_SCENARIO_START"); start && *start)
            options.StartLine = std::atoi(start);
        options.Trace = host::ComputeHostTraceEnabled();
        // The text is parsed before the constructor runs, so a scenario that does not parse never
        // installs an agent or starts a thread.
        return std::make_unique<VirtualUser>(ParseScenario(text), options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kivotos: %s\n", error.what());
        ExitProcess(ScenarioFailedExitCode);
    }
}

// The shared pointer keeps the deleter of the real type, so dropping the last reference still runs
// the destructor, which stops and joins the runner. It is empty when no scenario is set.
std::shared_ptr<void> StartProgramVirtualUser() { return StartVirtualUserFromEnvironment(); }

}  // namespace platform::user
