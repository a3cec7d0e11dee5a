#pragma once
// The presenter a person sees: every top-level window of the window system as a GTK window,
// the pages of its islands as GTK widgets, the display control's window as the guest's screen.
// It mirrors the window system on the GTK thread and feeds what the person does back as input.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "../../rdp/ScreenSource.h"

#include "../../windowing/Presenter.h"
#include "GtkMainThread.h"

namespace platform::presenters::gtk {

class GtkPresenter final : public windowing::Presenter {
public:
    // Starts GTK (throws when it cannot) and gives the window system the monitors GTK sees.
    GtkPresenter();
    ~GtkPresenter() override;

    void WindowCreated(const windowing::WindowDescription& window) override;
    void WindowDestroyed(HWND window) override;
    void WindowMoved(HWND window, const RECT& windowRect, const RECT& clientRect) override;
    void WindowShown(HWND window, bool visible, bool minimized, bool maximized) override;
    void WindowTextChanged(HWND window, const std::wstring& text) override;
    void WindowStyleChanged(HWND window, DWORD style, DWORD exStyle) override;
    void WindowEnabled(HWND window, bool enabled) override;
    void FocusChanged(DWORD threadId, HWND window) override;
    void ForegroundChanged(HWND window) override;
    void FrameChanged(HWND window) override;
    void WindowInvalidated(HWND window) override;
    void ColorSchemeChanged(bool dark) override;

    const GtkMainThread& Thread() const noexcept { return thread_; }
    // On the GTK thread: the GTK window that shows a top-level window (null when not shown yet),
    // and the widget that shows a child window.
    GtkWindow* WindowOf(HWND window) const;
    GtkWidget* WidgetOf(HWND window) const;

private:
    struct Presented;
    Presented* Find(HWND window) const;
    void Realize(Presented& presented);
    // Maps a top-level window (or keeps it mapped) as its record says: placed, minimized or not,
    // maximized or not.
    void ShowTopLevel(Presented& presented);
    void Place(Presented& presented);
    void PlaceTopLevel(Presented& presented, gint width, gint height);
    // Tells the window system what the screen did to a top-level window: applied only where
    // the window system has not moved the window since.
    void Report(Presented& presented, const RECT& windowRect);
    // Sends the last request once more when GTK has let it go.
    void InsistLater(Presented& presented);
    // The connection bar of a display window: shown while its session is in full screen.
    void UpdateBar(Presented& presented);
    void PlaceBar(Presented& presented);
    // The display's menu, dropped from `anchor` (the display itself, or the bar's button).
    void OpenDisplayMenu(Presented& display, GtkWidget* anchor);
    void DisplayMenuChosen(HWND display, const struct DisplayMenuChoice& choice);
    // What the screen shows over the guest's picture while the machine waits.
    void UpdateStatus(Presented& presented);
    // Keys the screen takes before the window's content: the full-screen hotkey, a dialog's Escape.
    gboolean ControlKey(HWND window, const GdkEventKey& event);
    void Connect(Presented& presented);
    // What the display control's window shows: the guest's screen behind the source's socket,
    // with the control's keyboard settings, or the placeholder.
    void ShowScreen(Presented& presented, const std::optional<rdp::ScreenSource>& source);
    void ApplyKeyboard(Presented& presented);
    Presented* TopLevelOf(const Presented& presented) const;
    void ShowTitle(Presented& topLevel);
    void ShowPage(HWND island, struct ElementSnapshot snapshot, UINT dpi);
    // A dialog's window grows to the height its page needs, up to its monitor's work area (the
    // page scrolls beyond), as the screen's doing.
    void GrowToPage(Presented& island);
    void RemoveTree(HWND window);
    int Scale() const;

    GtkMainThread thread_;
    // Only the GTK thread touches the records.
    std::map<HWND, std::unique_ptr<Presented>> windows_;
    HWND foreground_ = nullptr;
    bool dark_ = false;
};

}  // namespace platform::presenters::gtk
