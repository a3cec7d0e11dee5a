#pragma once
// The screen, for the Linux entry point and the screen tests (the GTK presenter's library,
// kivotos_platform_gtk, implements it). Choosing the presenter at start: the GTK presenter when the process has a
// display (DISPLAY or WAYLAND_DISPLAY) and KIVOTOS_PRESENTER is not "headless"; else the headless one stays. The
// session owns the presenter and puts the headless one back when it ends.
#include <memory>

namespace platform {
class UserAgent;
}

namespace platform::presenters::gtk {

class GtkPresenter;
class GtkUserAgent;

class ScreenSession {
public:
    explicit ScreenSession(std::shared_ptr<GtkPresenter> presenter);
    ~ScreenSession();
    ScreenSession(const ScreenSession&) = delete;
    ScreenSession& operator=(const ScreenSession&) = delete;

    // The person answers file dialogs and "open with" on screen (no virtual user plays them).
    void LetThePersonAnswer();
    GtkPresenter& Presenter() const noexcept { return *presenter_; }

private:
    std::shared_ptr<GtkPresenter> presenter_;
    std::shared_ptr<UserAgent> previousAgent_;
    std::shared_ptr<GtkUserAgent> agent_;
};

// Null when the process stays headless. A display that GTK cannot open is said on standard
// error, and the process stays headless.
std::unique_ptr<ScreenSession> StartScreenFromEnvironment();

}  // namespace platform::presenters::gtk
