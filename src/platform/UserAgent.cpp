/*
 * Keeps the one agent that answers the program's questions to the user. Until another is set, and
 * after setting null, an agent that refuses everything answers.
 */
#include "platform/UserAgent.h"

#include <mutex>

namespace platform {

namespace {

class DecliningAgent : public UserAgent {
public:
    std::optional<std::wstring> ChooseFile(const FileDialogRequest&) override { return std::nullopt; }
    bool OpenWith(HWND__*, const std::wstring&) override { return false; }
    bool ConfirmElevation(const std::wstring&) override { return false; }
};

std::mutex agentMutex;
std::shared_ptr<UserAgent> currentAgent;

std::shared_ptr<UserAgent> Declining() {
    static auto agent = std::make_shared<DecliningAgent>();
    return agent;
}

}  // namespace

UserAgent& CurrentUserAgent() {
    std::lock_guard lock(agentMutex);
    if (!currentAgent) currentAgent = Declining();
    // The reference does not keep the agent alive; whoever replaces it holds the old one through
    // SetUserAgent's result.
    return *currentAgent;
}

std::shared_ptr<UserAgent> SetUserAgent(std::shared_ptr<UserAgent> agent) {
    std::lock_guard lock(agentMutex);
    auto previous = currentAgent ? currentAgent : Declining();
    currentAgent = agent ? std::move(agent) : Declining();
    return previous;
}

}  // namespace platform
