#pragma once
// The person answers the shell's questions through GTK: the native file chooser (the desktop
// portal where there is one) and the application chooser. Elevation stays with the agent that
// was there before.
#include <memory>

#include <gtk/gtk.h>

#include "kernel/UserAgent.h"

namespace platform::presenters::gtk {

class GtkPresenter;

class GtkUserAgent final : public UserAgent {
public:
    GtkUserAgent(const GtkPresenter& presenter, std::shared_ptr<UserAgent> previous);

    std::optional<std::wstring> ChooseFile(const FileDialogRequest& request) override;
    bool OpenWith(HWND__* owner, const std::wstring& path) override;
    bool ConfirmElevation(const std::wstring& file) override;

    // Cancels the question on screen, if any, as the person would; for the end of the session,
    // whose GTK thread cannot end while a dialog runs. On the GTK thread.
    void Dismiss();

private:
    const GtkPresenter& presenter_;
    std::shared_ptr<UserAgent> previous_;
    // The question on screen; GTK thread only.
    GtkNativeDialog* fileDialog_ = nullptr;
    GtkDialog* appDialog_ = nullptr;
};

}  // namespace platform::presenters::gtk
