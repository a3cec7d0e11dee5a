#pragma once
// A user in front of the file dialogs who answers from a script: each dialog takes the next
// answer (a path, or nothing for cancel; an empty script cancels). Every request is kept,
// together with whether its owner window was disabled while the dialog was open.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <winuser.h>

#include "platform/kernel/UserAgent.h"

namespace testing_pages {

class ScriptedUserAgent : public platform::UserAgent {
public:
    struct Seen {
        platform::FileDialogRequest request;
        bool ownerDisabled = false;
    };

    void Answer(std::optional<std::wstring> choice) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(choice));
    }

    std::optional<std::wstring> ChooseFile(const platform::FileDialogRequest& request) override {
        bool disabled = request.owner && !IsWindowEnabled(request.owner);
        std::lock_guard lock(mutex_);
        seen_.push_back({request, disabled});
        changed_.notify_all();
        if (answers_.empty()) return std::nullopt;
        auto answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }
    bool OpenWith(HWND__*, const std::wstring&) override { return false; }
    bool ConfirmElevation(const std::wstring&) override { return false; }

    // The requests so far, once there are at least `count` (or after ten seconds).
    std::vector<Seen> WaitForRequests(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
        return seen_;
    }
    std::vector<Seen> Requests() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::optional<std::wstring>> answers_;
    std::vector<Seen> seen_;
};

// Installs a scripted agent for the test's life.
class ScopedScriptedUserAgent {
public:
    ScopedScriptedUserAgent()
        : agent_(std::make_shared<ScriptedUserAgent>()), previous_(platform::SetUserAgent(agent_)) {}
    ~ScopedScriptedUserAgent() { platform::SetUserAgent(previous_); }
    ScopedScriptedUserAgent(const ScopedScriptedUserAgent&) = delete;
    ScopedScriptedUserAgent& operator=(const ScopedScriptedUserAgent&) = delete;

    ScriptedUserAgent* operator->() const { return agent_.get(); }

private:
    std::shared_ptr<ScriptedUserAgent> agent_;
    std::shared_ptr<platform::UserAgent> previous_;
};

}  // namespace testing_pages
