// The presenter chosen by the environment, installed for the life of the session.
#include "presenters/gtk/ScreenSession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <linuxentry.h>

#include "presenters/gtk/GtkPresenter.h"
#include "presenters/gtk/GtkUserAgent.h"
#include "windowing/UserInput.h"

namespace platform::presenters::gtk {

namespace {

// A variable that is set but empty counts as unset, so DISPLAY="" alone does not count as a
// display.
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

ScreenSession::ScreenSession(std::shared_ptr<GtkPresenter> presenter) : presenter_(std::move(presenter)) {
    // Uses the member because the parameter was moved from and is empty by now.
    windowing::SetPresenter(presenter_);
}

ScreenSession::~ScreenSession() {
    if (agent_) {
        // The earlier agent goes back first, so new questions no longer reach the one about to be
        // dismissed. The lambda holds its own reference to that agent.
        SetUserAgent(previousAgent_);
        // A question still on screen is cancelled; whoever asked it gets no choice.
        presenter_->Thread().Run([agent = agent_] { agent->Dismiss(); });
    }
    windowing::SetPresenter(nullptr);
}

void ScreenSession::LetThePersonAnswer() {
    // A second call must stop here, or the session's own agent would be saved as the previous one.
    if (agent_) return;
    previousAgent_ = SetUserAgent(nullptr);
    agent_ = std::make_shared<GtkUserAgent>(*presenter_, previousAgent_);
    SetUserAgent(agent_);
}

std::unique_ptr<ScreenSession> StartScreenFromEnvironment() {
    const char* choice = std::getenv("KIVOTOS_PRESENTER");
    if (choice && std::strcmp(choice, "headless") == 0) return nullptr;
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) return nullptr;
    try {
        return std::make_unique<ScreenSession>(std::make_shared<GtkPresenter>());
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "kivotos: no screen (%s); the windows are not shown\n", error.what());
        return nullptr;
    }
}

// The shared pointer keeps the ScreenSession deleter despite its void type; a null session
// converts to an empty pointer.
std::shared_ptr<void> StartProgramScreen() { return StartScreenFromEnvironment(); }

void LetThePersonAnswer(const std::shared_ptr<void>& screen) {
    if (screen) static_cast<ScreenSession*>(screen.get())->LetThePersonAnswer();
}

}  // namespace platform::presenters::gtk
