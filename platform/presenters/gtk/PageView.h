#pragma once
// The GTK widgets that show one island's element tree. Built from a snapshot, updated in place
// while the tree keeps its shape (so focus and the caret stay), rebuilt when it changes; what
// the person does to them goes back through the two callbacks, on the GTK thread.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "presenters/gtk/ElementSnapshot.h"
#include "presenters/gtk/GtkHandles.h"

namespace platform::presenters::gtk {

struct PageInput {
    std::function<void(const std::vector<int>& path)> click;
    std::function<void(const std::vector<int>& path, const std::string& text)> type;
};

class PageView {
public:
    explicit PageView(PageInput input);
    ~PageView();
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // The widget to place where the island is.
    GtkWidget* Widget() const noexcept { return frame_.get(); }
    // `scale`: GTK pixels per layout unit of the markup.
    void Show(const ElementSnapshot& snapshot, double scale);
    // Once the view is in its window: its accent button becomes the window's default (Enter)
    // and, when nothing has the focus yet, the first text box takes it (the accent button on
    // a page without one).
    void ClaimDefault();
    // How much taller (GTK pixels) the page's scroll viewers would have to be, as they are laid
    // out now, to show all they hold.
    gint HiddenHeight() const;
    // The island has handled one piece of typing sent from the text box at `path`, and what it
    // made of it has been shown (sent before this). Once nothing typed there is on its way the
    // entry shows the box's text again, if the box refused what was typed.
    void TypingHandled(const std::vector<int>& path);

private:
    struct Bound {
        GtkWidget* widget = nullptr;  // the element's own widget
        GtkWidget* entry = nullptr;   // a text box's entry
        GtkWidget* label = nullptr;   // the label inside a button
        gulong handler = 0;           // toggled / changed, blocked while the view writes
        const ElementSnapshot* node = nullptr;
    };

    GtkWidget* Build(const ElementSnapshot& node);
    GtkWidget* BuildText(const ElementSnapshot& node, Bound& bound);
    GtkWidget* BuildButton(const ElementSnapshot& node, Bound& bound);
    GtkWidget* BuildTextBox(const ElementSnapshot& node, Bound& bound);
    GtkWidget* BuildAppBar(const ElementSnapshot& node);
    // The overflow menu's entry for an app bar button that does not fit.
    gboolean OfferInMenu(GtkToolItem* item, GtkWidget* button);
    void Layout(GtkWidget* widget, const ElementSnapshot& node);
    void Update(Bound& bound, const ElementSnapshot& node);
    void Collect(const ElementSnapshot& node, std::vector<const ElementSnapshot*>& order) const;

    PageInput input_;
    GObjectRef<GtkWidget> frame_;
    GtkWidget* content_ = nullptr;
    GtkWidget* accent_ = nullptr;  // the first accent button
    std::string shape_;
    double scale_ = 1;
    ElementSnapshot shown_;
    std::vector<Bound> bound_;  // in the order Collect visits the snapshot
    GtkWidget* firstEntry_ = nullptr;
    // Typing sent from each text box (by its path) that the island has not handled yet. While
    // any is on its way the snapshots are older than the entry: writing them back would undo
    // the keys typed since, and move the caret.
    std::map<std::vector<int>, int> typing_;
};

}  // namespace platform::presenters::gtk
