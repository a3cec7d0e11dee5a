#pragma once
// A copy of what an island's element tree shows, taken on the island's thread, so that the GTK
// thread can draw it without touching the elements (which belong to their own thread).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <winrt/Windows.UI.Xaml.h>

namespace platform::presenters::gtk {

enum class ElementKind {
    Panel,  // a stack panel or any other panel
    Grid,
    Border,
    Scroller,
    Text,  // a text block with its inlines
    Button,
    Toggle,
    Link,  // a hyperlink button
    TextBox,
    Other,
};

// One piece of a text block's text; a link piece is a hyperlink of the block.
struct TextPiece {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool link = false;
    std::vector<int> path;  // of the hyperlink
};

struct ElementSnapshot {
    ElementKind kind = ElementKind::Other;
    std::vector<int> path;  // child indices from the content down to this element
    std::string name;
    std::string text;  // text block, text box, the string content of a button
    std::vector<TextPiece> pieces;
    std::string label;  // command bar buttons
    bool labelShown = true;
    std::string icon;  // freedesktop icon name of a command bar button's glyph
    std::string tooltip;
    std::string header;
    std::string placeholder;
    std::string style;  // the markup's style resource key
    bool enabled = true;
    bool visible = true;
    bool readOnly = false;
    std::optional<bool> checked;
    bool wrap = false;
    bool horizontal = false;
    double spacing = 0, rowSpacing = 0, columnSpacing = 0, minWidth = 0;
    double padding[4]{};  // left, top, right, bottom
    double margin[4]{};
    std::string horizontalAlignment, verticalAlignment;
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    std::vector<bool> starRows, starColumns;  // which grid rows/columns take the free space
    bool dark = false;                        // the element's actual theme
    std::vector<ElementSnapshot> children;

    // Kinds and paths of the whole tree: two trees with the same shape can be updated in place.
    std::string Shape() const;
};

// Copies the tree below `content`; call on the content's thread.
ElementSnapshot TakeSnapshot(const std::shared_ptr<winrt::Windows::UI::Xaml::UIElement>& content);

// The element at `path` below `content`, or null.
std::shared_ptr<winrt::Windows::UI::Xaml::DependencyObject> ElementAtPath(
    const std::shared_ptr<winrt::Windows::UI::Xaml::UIElement>& content, const std::vector<int>& path);

// The freedesktop icon name shown for a Segoe icon glyph; a generic one for unknown glyphs.
std::string IconNameForGlyph(char32_t glyph);

}  // namespace platform::presenters::gtk
