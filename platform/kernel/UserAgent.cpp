/*
 * Keeps the one process-wide agent behind a mutex and falls back to an agent that refuses every
 * question. Both the state and the fallback are created on first use and deliberately leaked.
 * Reading and replacing the agent take the same lock, and an empty slot counts as the declining
 * agent in both.
 */
#include "kernel/UserAgent.h"

#include <mutex>

namespace platform {

namespace {

class DecliningAgent : public UserAgent {
public:
    std::optional<std::wstring> ChooseFile(const FileDialogRequest&) override { return std::nullopt; }
    bool OpenWith(HWND__*, const std::wstring&) override { return false; }
    bool ConfirmElevation(const std::wstring&) override { return false; }
};

// Never destroyed: page threads still running while the process exits may ask the agent.
struct AgentState {
    std::mutex mutex;
    std::shared_ptr<UserAgent> current;
};

AgentState& State() {
    static auto* state = new AgentState;
    return *state;
}

std::shared_ptr<UserAgent> Declining() {
    static auto* agent = new std::shared_ptr<UserAgent>(std::make_shared<DecliningAgent>());
    return *agent;
}

}  // namespace

UserAgent& CurrentUserAgent() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.current) state.current = Declining();
    return *state.current;
}

std::shared_ptr<UserAgent> SetUserAgent(std::shared_ptr<UserAgent> agent) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // The caller gets a usable agent even on the first call, and can pass it back later to restore
    // it.
    auto previous = state.current ? state.current : Declining();
    state.current = agent ? std::move(agent) : Declining();
    return previous;
}

}  // namespace platform
