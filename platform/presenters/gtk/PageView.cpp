// Element snapshots as GTK widgets.
#include "presenters/gtk/PageView.h"

#include <algorithm>
#include <cmath>

namespace platform::presenters::gtk {

namespace {

// Shows a tree of element snapshots as GTK widgets and sends clicks and typing back through
// input_, naming elements by their path. Show builds the widgets anew when the tree's shape or the
// scale changes, and otherwise only has Update refresh them. The two trees are matched by
// position: Build fills bound_ in the order in which Collect walks the snapshot, parent before
// children, and the code relies on both keeping that order. Build makes the widgets and their
// layout; texts and states come from Update, which must follow it. typing_ counts typed changes
// not yet handled, so that an older snapshot does not overwrite newer text.
std::string Escaped(const std::string& text) {
    gchar* escaped = g_markup_escape_text(text.c_str(), -1);
    std::string result(escaped);
    g_free(escaped);
    return result;
}

// The text block's pieces as Pango markup; links carry their index among the pieces.
std::string TextMarkup(const ElementSnapshot& node) {
    std::string body;
    if (node.pieces.empty()) body = Escaped(node.text);
    for (std::size_t i = 0; i < node.pieces.size(); ++i) {
        const auto& piece = node.pieces[i];
        // Escaped before any tag is put around it, so text such as "a < b" is shown as written and
        // cannot break the markup.
        std::string text = Escaped(piece.text);
        if (piece.bold) text = "<b>" + text + "</b>";
        if (piece.italic) text = "<i>" + text + "</i>";
        // The index in the link is what the label's activate-link handler reads back: the third
        // piece carries 2.
        if (piece.link) text = "<a href=\"kivotos:" + std::to_string(i) + "\">" + text + "</a>";
        body += text;
    }
    if (node.style == "TitleTextBlockStyle") return "<span size=\"xx-large\" weight=\"bold\">" + body + "</span>";
    if (node.style == "SubtitleTextBlockStyle") return "<span size=\"x-large\" weight=\"600\">" + body + "</span>";
    return body;
}

// Serves both axes, as the names of the two do not overlap; an empty or unknown value gives the
// fallback.
GtkAlign Align(const std::string& value, GtkAlign fallback) {
    if (value == "Left" || value == "Top") return GTK_ALIGN_START;
    if (value == "Right" || value == "Bottom") return GTK_ALIGN_END;
    if (value == "Center") return GTK_ALIGN_CENTER;
    if (value == "Stretch") return GTK_ALIGN_FILL;
    return fallback;
}

// Before scaling: at a scale of 1.5 the icon is 36 pixels.
constexpr double ToolbarIconSize = 24;

bool IsButton(ElementKind kind) {
    return kind == ElementKind::Button || kind == ElementKind::Toggle || kind == ElementKind::Link;
}

// A row of command bar buttons (icons, as the toolbar has them): shown as an app bar, whose
// buttons that do not fit go into its overflow menu.
bool IsAppBar(const ElementSnapshot& node) {
    // One child that is no button, or has no icon, makes the whole row an ordinary box.
    if (node.kind != ElementKind::Panel || !node.horizontal || node.children.empty()) return false;
    return std::all_of(node.children.begin(), node.children.end(),
                       [](const ElementSnapshot& child) { return IsButton(child.kind) && !child.icon.empty(); });
}

}  // namespace

// The frame stays the same widget for the life of the view, while Show replaces the content inside
// it; whoever placed the frame need not know of a rebuild.
PageView::PageView(PageInput input) : input_(std::move(input)), frame_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)) {
    gtk_widget_show(frame_.get());
}

PageView::~PageView() {
    // Handlers of the widgets refer to this view: they go with the widgets, now.
    gtk_widget_destroy(frame_.get());
}

// Parent first, then the children in order, the same walk as Build. The pointers lead into the
// tree passed in, which must outlive them and not change.
void PageView::Collect(const ElementSnapshot& node, std::vector<const ElementSnapshot*>& order) const {
    order.push_back(&node);
    for (const auto& child : node.children) Collect(child, order);
}

void PageView::Show(const ElementSnapshot& snapshot, double scale) {
    std::string shape = snapshot.Shape();
    // The nodes kept in bound_ point into this member, not into the argument, which may go after
    // the call. Assigning it can invalidate the pointers from the last time, so both ways through
    // this method run Update over bound_ to set them again.
    shown_ = snapshot;
    std::vector<const ElementSnapshot*> order;
    Collect(shown_, order);
    // Same shape and scale: the widgets are kept, and with them the focus, the caret and the
    // scroll position. The scale counts because sizes and margins are worked out in pixels when
    // the widgets are built.
    if (shape == shape_ && scale == scale_ && content_) {
        for (std::size_t i = 0; i < order.size() && i < bound_.size(); ++i) Update(bound_[i], *order[i]);
        return;
    }
    shape_ = shape;
    scale_ = scale;
    if (content_) gtk_widget_destroy(content_);
    // These would point at destroyed widgets, and Build takes the first accent button and text box
    // only while they are null. Typing still counted belonged to the old boxes; a late
    // TypingHandled for it finds nothing and returns.
    accent_ = nullptr;
    firstEntry_ = nullptr;
    typing_.clear();
    bound_.clear();
    bound_.reserve(order.size());
    content_ = Build(shown_);
    gtk_box_pack_start(GTK_BOX(frame_.get()), content_, TRUE, TRUE, 0);
    gtk_widget_show_all(frame_.get());
    // After gtk_widget_show_all, which would otherwise bring back the elements that Update hides.
    for (std::size_t i = 0; i < order.size() && i < bound_.size(); ++i) Update(bound_[i], *order[i]);
}

void PageView::ClaimDefault() {
    GtkWidget* top = gtk_widget_get_toplevel(frame_.get());
    // Without a window above it, gtk_widget_get_toplevel gives the topmost widget there is, so the
    // type has to be checked. A page with no accent button stops here too and gets no focus from
    // this method, even if it has a text box.
    if (!accent_ || !GTK_IS_WINDOW(top)) return;
    if (gtk_window_get_default_widget(GTK_WINDOW(top)) != accent_) gtk_widget_grab_default(accent_);
    // A focus the window already has is left alone, so calling this again does not pull the person
    // out of what they are doing.
    if (gtk_window_get_focus(GTK_WINDOW(top))) return;
    // A page to fill in opens in its first box; a question with its default answer focused, as
    // a dialog does.
    for (GtkWidget* first : {firstEntry_, accent_})
        if (first && gtk_widget_is_sensitive(first) && gtk_widget_get_visible(first) &&
            (!GTK_IS_EDITABLE(first) || gtk_editable_get_editable(GTK_EDITABLE(first)))) {
            // The first text box comes before the accent button, but one that is read-only, hidden
            // or disabled is passed over.
            gtk_widget_grab_focus(first);
            return;
        }
}

// How many more pixels of height the page would need for nothing to be scrolled: the shortfalls of
// the scrollers now on screen, added up.
gint PageView::HiddenHeight() const {
    gint hidden = 0;
    for (const auto& bound : bound_) {
        if (!bound.widget || !GTK_IS_SCROLLED_WINDOW(bound.widget) || !gtk_widget_get_mapped(bound.widget)) continue;
        GtkWidget* content = gtk_bin_get_child(GTK_BIN(bound.widget));
        if (!content || !gtk_widget_get_visible(content)) continue;
        // Measured at the viewer's whole width, as it is once all fits and its scroll bar has
        // gone: text wrapped around the scroll bar would ask for more than it needs.
        gint minimum = 0, natural = 0;
        gtk_widget_get_preferred_height_for_width(content, gtk_widget_get_allocated_width(bound.widget), &minimum,
                                                  &natural);
        // Content of 500 in a scroller of 380 adds 120; content of 300 adds 0 rather than taking
        // 80 off another scroller's shortfall.
        hidden += std::max(0, std::max(minimum, natural) - gtk_widget_get_allocated_height(bound.widget));
    }
    return hidden;
}

// To be called once for each change reported through input_.type. Typing "ab" counts 2: the first
// call leaves 1 and changes nothing, the second brings the box in line with the snapshot shown
// now.
void PageView::TypingHandled(const std::vector<int>& path) {
    auto pending = typing_.find(path);
    if (pending == typing_.end()) return;
    if (--pending->second > 0) return;
    // Erased before Update, which leaves the text of a box alone as long as its path is in
    // typing_.
    typing_.erase(pending);
    for (auto& bound : bound_)
        if (bound.entry && bound.node && bound.node->path == path) Update(bound, *bound.node);
}

GtkWidget* PageView::Build(const ElementSnapshot& node) {
    // The slot is taken before any child is built, so its index is the node's place in Collect's
    // order.
    std::size_t index = bound_.size();
    bound_.push_back({});
    // Filled in a local and copied into its slot by index, since building children adds to bound_
    // and could move what a reference points to.
    Bound bound;
    GtkWidget* widget = nullptr;
    switch (node.kind) {
    case ElementKind::Text: widget = BuildText(node, bound); break;
    case ElementKind::Button:
    case ElementKind::Toggle:
    case ElementKind::Link: widget = BuildButton(node, bound); break;
    case ElementKind::TextBox: widget = BuildTextBox(node, bound); break;
    case ElementKind::Grid: {
        widget = gtk_grid_new();
        auto* grid = GTK_GRID(widget);
        gtk_grid_set_row_spacing(grid, static_cast<guint>(std::lround(node.rowSpacing * scale_)));
        gtk_grid_set_column_spacing(grid, static_cast<guint>(std::lround(node.columnSpacing * scale_)));
        bound.widget = widget;
        bound_[index] = bound;
        for (const auto& child : node.children) {
            GtkWidget* built = Build(child);
            // A row or column beyond the list, or a negative one, counts as not starred.
            auto star = [](const std::vector<bool>& stars, int at) {
                return at >= 0 && at < static_cast<int>(stars.size()) && stars[at];
            };
            if (star(node.starRows, child.row)) gtk_widget_set_vexpand(built, TRUE);
            // A grid that defines no star column lets its children share the width; rows without a
            // star get no such treatment.
            if (star(node.starColumns, child.column) || node.starColumns.empty()) gtk_widget_set_hexpand(built, TRUE);
            // GTK takes the column before the row, and a span must be at least 1, so a span of 0
            // in the snapshot is raised.
            gtk_grid_attach(grid, built, child.column, child.row, std::max(1, child.columnSpan),
                            std::max(1, child.rowSpan));
        }
        Layout(widget, node);
        return widget;
    }
    case ElementKind::Scroller: {
        widget = gtk_scrolled_window_new(nullptr, nullptr);
        auto* scroller = GTK_SCROLLED_WINDOW(widget);
        // No sideways scrolling: the content has to fit the width, and only its height may go
        // beyond the view.
        gtk_scrolled_window_set_policy(scroller, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        // What does not fit is plain to see: the scroll bar stays in sight rather than
        // appearing only on hover.
        gtk_scrolled_window_set_overlay_scrolling(scroller, FALSE);
        // A scroll viewer is no tab stop: the focus goes to what it holds.
        gtk_widget_set_can_focus(widget, FALSE);
        bound.widget = widget;
        bound_[index] = bound;
        for (const auto& child : node.children) gtk_container_add(GTK_CONTAINER(widget), Build(child));
        Layout(widget, node);
        return widget;
    }
    case ElementKind::Panel:
        // The buttons are built inside BuildAppBar, through Build and in the children's order, so
        // they take their slots just as in a plain box.
        if (IsAppBar(node)) {
            widget = BuildAppBar(node);
            bound.widget = widget;
            bound_[index] = bound;
            Layout(widget, node);
            return widget;
        }
        [[fallthrough]];
    case ElementKind::Border:
    case ElementKind::Other: {
        auto orientation = node.horizontal ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL;
        widget = gtk_box_new(orientation, static_cast<gint>(std::lround(node.spacing * scale_)));
        bound.widget = widget;
        bound_[index] = bound;
        // A stack panel gives its children what they ask for along it; a page or a border
        // gives its one child all it has.
        gboolean fillAlong = node.kind != ElementKind::Panel;
        for (const auto& child : node.children) {
            GtkWidget* built = Build(child);
            // For a panel expand is off, and spare room along it stays at the end; for the others
            // it is on and the child gets that room.
            gtk_box_pack_start(GTK_BOX(widget), built, fillAlong, TRUE, 0);
        }
        Layout(widget, node);
        return widget;
    }
    }
    bound.widget = widget;
    bound_[index] = bound;
    Layout(widget, node);
    return widget;
}

// Makes an empty label; Update puts the markup in.
GtkWidget* PageView::BuildText(const ElementSnapshot& node, Bound& bound) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), node.wrap);
    if (node.wrap) {
        gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
        // Wraps to the width it is given rather than asking for one long line.
        gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
        gtk_widget_set_hexpand(label, TRUE);
    }
    gtk_widget_set_valign(label, GTK_ALIGN_START);
    std::vector<int> nodePath = node.path;
    // The node is looked up at the time of the click rather than kept from the build, because
    // Update may since have bound the label to new pieces with other paths.
    ConnectSignal<gboolean(const gchar*)>(label, "activate-link", [this, label](const gchar* uri) -> gboolean {
        std::string target(uri ? uri : "");
        // FALSE leaves other links to GTK's own handling; TRUE below says the click has been dealt
        // with, so GTK does not try to open the address.
        if (target.rfind("kivotos:", 0) != 0) return FALSE;
        // The number starts after the prefix, which is 8 characters long.
        std::size_t piece = std::stoul(target.substr(8));
        for (const auto& bound : bound_)
            if (bound.widget == label && bound.node && piece < bound.node->pieces.size())
                input_.click(bound.node->pieces[piece].path);
        return TRUE;
    });
    bound.label = label;
    return label;
}

// Puts together the button's parts without its text, which Update sets. An icon stands above its
// label; without one the label is the whole content.
GtkWidget* PageView::BuildButton(const ElementSnapshot& node, Bound& bound) {
    GtkWidget* button = node.kind == ElementKind::Toggle ? gtk_toggle_button_new() : gtk_button_new();
    GtkWidget* inner = nullptr;
    GtkWidget* label = gtk_label_new(nullptr);
    if (!node.icon.empty()) {
        inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
        GtkWidget* image = gtk_image_new_from_icon_name(node.icon.c_str(), GTK_ICON_SIZE_LARGE_TOOLBAR);
        // A toolbar icon's size, at the page's scale (GTK's icon sizes follow only GDK_SCALE).
        gtk_image_set_pixel_size(GTK_IMAGE(image), static_cast<gint>(std::lround(ToolbarIconSize * scale_)));
        gtk_box_pack_start(GTK_BOX(inner), image, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(inner), label, FALSE, FALSE, 0);
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        // Keeps gtk_widget_show_all in Show from revealing a label that should stay hidden. Update
        // still gives its text to the button's accessible name.
        gtk_widget_set_no_show_all(label, !node.labelShown);
    } else {
        inner = label;
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_NONE);
    }
    gtk_container_add(GTK_CONTAINER(button), inner);
    if (node.style == "AccentButtonStyle") {
        gtk_style_context_add_class(gtk_widget_get_style_context(button), "suggested-action");
        // The accent button is the page's default: Enter takes it.
        gtk_widget_set_can_default(button, TRUE);
        // With several accent buttons the first one built is the default.
        if (!accent_) accent_ = button;
    }
    if (node.kind == ElementKind::Link) gtk_style_context_add_class(gtk_widget_get_style_context(button), "link");
    // A minimum of 0 leaves the width to the content; the height of -1 always does.
    if (node.minWidth > 0)
        gtk_widget_set_size_request(button, static_cast<gint>(std::lround(node.minWidth * scale_)), -1);
    std::vector<int> path = node.path;
    const char* signal = node.kind == ElementKind::Toggle ? "toggled" : "clicked";
    // "toggled" is also emitted when the program sets the state, so the handler's id is kept for
    // Update to block it. The path is held by value, as the node it came from is replaced by the
    // next Show.
    bound.handler = ConnectSignal<void()>(button, signal, [this, path] { input_.click(path); });
    bound.label = label;
    return button;
}

GtkWidget* PageView::BuildAppBar(const ElementSnapshot& node) {
    GtkWidget* bar = gtk_toolbar_new();
    auto* toolbar = GTK_TOOLBAR(bar);
    gtk_toolbar_set_show_arrow(toolbar, TRUE);
    // The band's own background shows through, as under the page's other elements.
    gtk_style_context_remove_class(gtk_widget_get_style_context(bar), GTK_STYLE_CLASS_TOOLBAR);
    for (const auto& child : node.children) {
        // The button gets a slot in bound_ while the tool item around it gets none, so the slots
        // still match the snapshot.
        GtkWidget* button = Build(child);
        GtkToolItem* item = gtk_tool_item_new();
        gtk_container_add(GTK_CONTAINER(item), button);
        // Asked each time the overflow menu opens, so a toggle there shows its state of now.
        ConnectSignal<gboolean()>(item, "create-menu-proxy",
                                  [this, item, button]() -> gboolean { return OfferInMenu(item, button); });
        gtk_toolbar_insert(toolbar, item, -1);
    }
    // The overflow button, by a name of its own and with the "more" glyph of app bars.
    gtk_container_forall(
        GTK_CONTAINER(bar),
        [](GtkWidget* child, gpointer size) {
            // gtk_container_forall also visits the toolbar's internal children. The tool items are
            // skipped, which leaves the arrow button. The callback can capture nothing, as it is a
            // plain C function, so the icon size comes in through the data pointer.
            if (GTK_IS_TOOL_ITEM(child)) return;
            gtk_widget_set_name(child, "OverflowButton");
            if (GtkWidget* image = GTK_IS_BIN(child) ? gtk_bin_get_child(GTK_BIN(child)) : nullptr;
                GTK_IS_IMAGE(image)) {
                gtk_image_set_from_icon_name(GTK_IMAGE(image), "view-more-horizontal-symbolic",
                                             GTK_ICON_SIZE_LARGE_TOOLBAR);
                gtk_image_set_pixel_size(GTK_IMAGE(image), GPOINTER_TO_INT(size));
            }
        },
        GINT_TO_POINTER(std::lround(ToolbarIconSize * scale_)));
    return bar;
}

// Builds the menu entry for a button that did not fit, from the node the button is bound to now.
// FALSE means no entry was made here.
gboolean PageView::OfferInMenu(GtkToolItem* item, GtkWidget* button) {
    auto bound = std::find_if(bound_.begin(), bound_.end(),
                              [button](const Bound& each) { return each.widget == button; });
    if (bound == bound_.end() || !bound->node) return FALSE;
    const ElementSnapshot& node = *bound->node;
    const std::string& text = node.label.empty() ? node.text : node.label;
    GtkWidget* entry = node.kind == ElementKind::Toggle ? gtk_check_menu_item_new_with_label(text.c_str())
                                                        : gtk_menu_item_new_with_label(text.c_str());
    // (Before the handler: setting the state activates the item.)
    if (node.kind == ElementKind::Toggle)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), node.checked.value_or(false));
    gtk_widget_set_name(entry, node.name.c_str());
    gtk_widget_set_sensitive(entry, node.enabled);
    gtk_widget_set_visible(entry, node.visible);
    // Copied, because the entry may still be there after a later Show has replaced the node.
    // Choosing it reports the same path as pressing the button would.
    std::vector<int> path = node.path;
    ConnectSignal<void()>(entry, "activate", [this, path] { input_.click(path); });
    gtk_tool_item_set_proxy_menu_item(item, "kivotos-overflow", entry);
    return TRUE;
}

GtkWidget* PageView::BuildTextBox(const ElementSnapshot& node, Bound& bound) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, static_cast<gint>(std::lround(4 * scale_)));
    GtkWidget* header = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(header), 0);
    // Without a header the label stays hidden and takes no room above the entry.
    gtk_widget_set_no_show_all(header, node.header.empty());
    gtk_box_pack_start(GTK_BOX(box), header, FALSE, FALSE, 0);
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_hexpand(entry, TRUE);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    std::vector<int> path = node.path;
    bound.handler = ConnectSignal<void()>(entry, "changed", [this, path, entry] {
        // Counted before the change is reported, so that if the report leads straight to a Show,
        // Update already knows to keep its hands off this box.
        ++typing_[path];
        input_.type(path, gtk_entry_get_text(GTK_ENTRY(entry)));
    });
    // Widgets are built in the page's order, so this is the first text box on the page;
    // ClaimDefault checks later whether it can be used.
    if (!firstEntry_) firstEntry_ = entry;
    // Enter in a text box takes the page's default button too.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    // The slot's widget is the box around header and entry; the entry is kept apart because the
    // handler, the text and the read-only state belong to it.
    bound.entry = entry;
    bound.label = header;
    return box;
}

// Runs once for each widget, when it is built. A new scale reaches it because Show then rebuilds.
void PageView::Layout(GtkWidget* widget, const ElementSnapshot& node) {
    auto px = [this](double value) { return static_cast<gint>(std::lround(value * scale_)); };
    // Margin and padding are added into one GTK margin, in the order start, top, end, bottom. A
    // margin of 8 and a padding of 4 at a scale of 1.5 give 18 pixels. The sum is rounded once,
    // not each part.
    gtk_widget_set_margin_start(widget, px(node.margin[0] + node.padding[0]));
    gtk_widget_set_margin_top(widget, px(node.margin[1] + node.padding[1]));
    gtk_widget_set_margin_end(widget, px(node.margin[2] + node.padding[2]));
    gtk_widget_set_margin_bottom(widget, px(node.margin[3] + node.padding[3]));
    // Buttons keep to their content unless told to stretch; everything else fills, as in XAML.
    GtkAlign horizontal = IsButton(node.kind) ? GTK_ALIGN_START : GTK_ALIGN_FILL;
    // The snapshot's own alignment wins; the fallback applies when it is empty or unknown. Down
    // the page, text keeps to the top and the rest fills.
    gtk_widget_set_halign(widget, Align(node.horizontalAlignment, horizontal));
    gtk_widget_set_valign(widget, Align(node.verticalAlignment,
                                        node.kind == ElementKind::Text ? GTK_ALIGN_START : GTK_ALIGN_FILL));
    if (!node.name.empty()) gtk_widget_set_name(widget, node.name.c_str());
}

void PageView::Update(Bound& bound, const ElementSnapshot& node) {
    // Set before anything else: the link handler, the overflow menu and TypingHandled read the
    // node from here after the snapshot has been replaced.
    bound.node = &node;
    GtkWidget* widget = bound.widget;
    if (!widget) return;
    gtk_widget_set_visible(widget, node.visible);
    gtk_widget_set_sensitive(widget, node.enabled);
    gtk_widget_set_tooltip_text(widget, node.tooltip.empty() ? nullptr : node.tooltip.c_str());
    // Setting a text or a toggle's state emits the same signal as the person doing it. Unblocked,
    // each refresh would come back as a click or as typing. A text box's handler is on its entry,
    // not on the box around it.
    if (bound.handler) g_signal_handler_block(bound.entry ? bound.entry : widget, bound.handler);
    switch (node.kind) {
    case ElementKind::Text: {
        std::string markup = TextMarkup(node);
        const gchar* current = gtk_label_get_label(GTK_LABEL(widget));
        // Only when it differs, so an unchanged label keeps its selection and is not laid out
        // again.
        if (!current || markup != current) gtk_label_set_markup(GTK_LABEL(widget), markup.c_str());
        break;
    }
    case ElementKind::Button:
    case ElementKind::Toggle:
    case ElementKind::Link: {
        const std::string& text = node.label.empty() ? node.text : node.label;
        gtk_label_set_text(GTK_LABEL(bound.label), text.c_str());
        if (!node.label.empty()) {
            // The label is the button's name for those who do not see the icon.
            AtkObject* accessible = gtk_widget_get_accessible(widget);
            if (accessible) atk_object_set_name(accessible, node.label.c_str());
        }
        // A toggle with no definite state is shown as not pressed.
        if (node.kind == ElementKind::Toggle)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), node.checked.value_or(false));
        break;
    }
    case ElementKind::TextBox: {
        gtk_label_set_text(GTK_LABEL(bound.label), node.header.c_str());
        auto* entry = GTK_ENTRY(bound.entry);
        // While typed changes are still on their way the person's text stays, as the snapshot may
        // be older. Otherwise the text is set only if it differs, since setting it would move the
        // caret.
        if (!typing_.count(node.path) && node.text != gtk_entry_get_text(entry))
            gtk_entry_set_text(entry, node.text.c_str());
        gtk_entry_set_placeholder_text(entry, node.placeholder.empty() ? nullptr : node.placeholder.c_str());
        gtk_editable_set_editable(GTK_EDITABLE(entry), !node.readOnly);
        break;
    }
    default: break;
    }
    // GLib counts blocks, so this must match the one above on the same object; a return in between
    // would leave the element silent.
    if (bound.handler) g_signal_handler_unblock(bound.entry ? bound.entry : widget, bound.handler);
}

}  // namespace platform::presenters::gtk
