// Copying an element tree into plain values on the element's own thread.
#include "presenters/gtk/ElementSnapshot.h"

#include <cwchar>
#include <sstream>

#include <winrt/Windows.UI.Xaml.Controls.h>
#include <winrt/Windows.UI.Xaml.Documents.h>

#include "kernel/UtfText.h"

namespace platform::presenters::gtk {

namespace {

using namespace winrt::Windows::UI::Xaml;
using namespace winrt::Windows::UI::Xaml::Controls;
using DependencyObjectPtr = std::shared_ptr<DependencyObject>;

std::string Utf8(const winrt::hstring& text) { return WideToUtf8(std::wstring_view(text)); }

std::string Plain(const DependencyObject& element, std::wstring_view property) {
    return Utf8(element.ReadPlainValue(property));
}

// Reads a property as a number. The fallback is used when the property is empty or does not start
// with a number, such as "Auto"; text after a leading number is ignored.
double Number(const DependencyObject& element, std::wstring_view property, double fallback = 0) {
    auto text = element.ReadPlainValue(property);
    if (text.empty()) return fallback;
    wchar_t* end = nullptr;
    double value = std::wcstod(text.c_str(), &end);
    return end == text.c_str() ? fallback : value;
}

// A thickness: "a", "horizontal,vertical" or "left,top,right,bottom".
void Thickness(const DependencyObject& element, std::wstring_view property, double (&sides)[4]) {
    std::wstring text = element.ReadPlainValue(property).str();
    if (text.empty()) return;
    std::vector<double> values;
    std::wstringstream stream(text);
    // An item that is not a number counts as 0 rather than being dropped, so it still affects the
    // number of values.
    for (std::wstring item; std::getline(stream, item, L',');) values.push_back(std::wcstod(item.c_str(), nullptr));
    if (values.size() == 1) values = {values[0], values[0], values[0], values[0]};
    // "8,4" becomes 8,4,8,4: left and right 8, top and bottom 4.
    if (values.size() == 2) values = {values[0], values[1], values[0], values[1]};
    // Any other count leaves sides as the caller had them, as an empty property does.
    if (values.size() != 4) return;
    for (int i = 0; i < 4; ++i) sides[i] = values[i];
}

// "{StaticResource AccentButtonStyle}" -> "AccentButtonStyle".
std::string StyleKey(const DependencyObject& element) {
    // Works on the text after the last space, so a plain key without braces comes through
    // unchanged.
    std::string style = Plain(element, L"Style");
    auto space = style.find_last_of(' ');
    if (space != std::string::npos) style = style.substr(space + 1);
    if (!style.empty() && style.back() == '}') style.pop_back();
    return style;
}

// Flattens nested inline text into a list of pieces in reading order. Bold and italic are passed
// down, so a run inside both a Bold and an Italic span has both set. Inline elements of other
// types add nothing.
void Pieces(const DependencyObjectPtr& inlineElement, std::vector<int> path, bool bold, bool italic,
            std::vector<TextPiece>& pieces) {
    using namespace winrt::Windows::UI::Xaml::Documents;
    if (auto run = std::dynamic_pointer_cast<Run>(inlineElement)) {
        // A substring match, so "SemiBold" counts as bold as well.
        bool semiBold = Plain(*run, L"FontWeight").find("Bold") != std::string::npos;
        pieces.push_back({Utf8(run->Text()), bold || semiBold, italic, false, {}});
        return;
    }
    if (std::dynamic_pointer_cast<LineBreak>(inlineElement)) {
        pieces.push_back({"\n", false, false, false, {}});
        return;
    }
    auto span = std::dynamic_pointer_cast<Span>(inlineElement);
    if (!span) return;
    bool link = std::dynamic_pointer_cast<Hyperlink>(inlineElement) != nullptr;
    // A link becomes a single piece with all its text joined, so formatting inside it is lost.
    // Only links carry a path, which lets ElementAtPath find the element again.
    if (link) {
        std::wstring text;
        span->AppendText(text);
        pieces.push_back({WideToUtf8(text), bold, italic, true, path});
        return;
    }
    bool spanBold = bold || std::dynamic_pointer_cast<Bold>(inlineElement) != nullptr;
    bool spanItalic = italic || std::dynamic_pointer_cast<Italic>(inlineElement) != nullptr;
    int index = 0;
    span->VisitChildren([&](const DependencyObjectPtr& child) {
        auto childPath = path;
        // The index counts every child, including those that yield no piece, to agree with the
        // counting in ElementAtPath.
        childPath.push_back(index++);
        Pieces(child, childPath, spanBold, spanItalic, pieces);
    });
}

// Tells for each row or column whether its size is a star size: "*" and "2*" give true, "Auto",
// "100" and an empty value give false. The weight before the star is not kept.
std::vector<bool> StarDefinitions(Grid& grid, bool rows) {
    std::vector<bool> stars;
    auto add = [&](const DependencyObject& definition, std::wstring_view property) {
        std::wstring value = definition.ReadPlainValue(property).str();
        stars.push_back(!value.empty() && value.back() == L'*');
    };
    if (rows) {
        for (const auto& row : grid.RowDefinitions()) add(*row, L"Height");
    } else {
        for (const auto& column : grid.ColumnDefinitions()) add(*column, L"Width");
    }
    return stars;
}

// The order of the tests matters: derived types come before their bases. A Grid is also a Panel,
// and link and toggle buttons are also ButtonBase, so testing the base first would hide them.
ElementKind KindOf(const DependencyObjectPtr& element) {
    if (std::dynamic_pointer_cast<Grid>(element)) return ElementKind::Grid;
    if (std::dynamic_pointer_cast<Panel>(element)) return ElementKind::Panel;
    if (std::dynamic_pointer_cast<Border>(element)) return ElementKind::Border;
    if (std::dynamic_pointer_cast<ScrollViewer>(element)) return ElementKind::Scroller;
    if (std::dynamic_pointer_cast<TextBlock>(element)) return ElementKind::Text;
    if (std::dynamic_pointer_cast<TextBox>(element)) return ElementKind::TextBox;
    if (std::dynamic_pointer_cast<HyperlinkButton>(element)) return ElementKind::Link;
    if (std::dynamic_pointer_cast<Primitives::ToggleButton>(element)) return ElementKind::Toggle;
    if (std::dynamic_pointer_cast<Primitives::ButtonBase>(element)) return ElementKind::Button;
    return ElementKind::Other;
}

// Gives an empty name when there is no icon, the icon is not a FontIcon or its glyph is empty.
// Only the first character of the glyph is looked up.
std::string IconOf(const std::shared_ptr<IconElement>& icon) {
    auto font = std::dynamic_pointer_cast<FontIcon>(icon);
    if (!font || font->Glyph().empty()) return {};
    return IconNameForGlyph(static_cast<char32_t>(font->Glyph().c_str()[0]));
}

// Declared ahead because Take and TakeChildren call each other to walk the tree.
ElementSnapshot Take(const DependencyObjectPtr& element, std::vector<int> path);

void TakeChildren(const DependencyObjectPtr& element, ElementSnapshot& node) {
    int index = 0;
    element->VisitChildren([&](const DependencyObjectPtr& child) {
        auto childPath = node.path;
        childPath.push_back(index++);
        // Children that are not UIElements are skipped, but they have already used up an index.
        // Positions in node.children can therefore differ from the last number of a child's path;
        // use the path to find the element.
        if (std::dynamic_pointer_cast<UIElement>(child)) node.children.push_back(Take(child, childPath));
    });
}

// Copies the properties common to all kinds first, then those of the particular type, then the
// children. Properties are read by name whatever the element's type.
ElementSnapshot Take(const DependencyObjectPtr& element, std::vector<int> path) {
    ElementSnapshot node;
    node.kind = KindOf(element);
    node.path = std::move(path);
    node.name = Utf8(element->ElementName());
    node.tooltip = Plain(*element, L"ToolTipService.ToolTip");
    node.style = StyleKey(*element);
    node.horizontalAlignment = Plain(*element, L"HorizontalAlignment");
    node.verticalAlignment = Plain(*element, L"VerticalAlignment");
    node.row = static_cast<int>(Number(*element, L"Grid.Row"));
    node.column = static_cast<int>(Number(*element, L"Grid.Column"));
    // Spans default to 1, not 0: an element without the property still occupies one row and one
    // column.
    node.rowSpan = static_cast<int>(Number(*element, L"Grid.RowSpan", 1));
    node.columnSpan = static_cast<int>(Number(*element, L"Grid.ColumnSpan", 1));
    node.spacing = Number(*element, L"Spacing");
    node.rowSpacing = Number(*element, L"RowSpacing");
    node.columnSpacing = Number(*element, L"ColumnSpacing");
    node.minWidth = Number(*element, L"MinWidth");
    node.horizontal = Plain(*element, L"Orientation") == "Horizontal";
    node.wrap = Plain(*element, L"TextWrapping") == "Wrap";
    Thickness(*element, L"Padding", node.padding);
    Thickness(*element, L"Margin", node.margin);
    // Visibility, theme and enabled state are read only from types that have them; otherwise the
    // snapshot's defaults stay.
    if (auto ui = std::dynamic_pointer_cast<UIElement>(element)) node.visible = ui->Visibility() == Visibility::Visible;
    if (auto framework = std::dynamic_pointer_cast<FrameworkElement>(element))
        node.dark = framework->ActualTheme() == ElementTheme::Dark;
    if (auto control = std::dynamic_pointer_cast<Control>(element)) node.enabled = control->IsEnabled();

    // The contents of a text block go into pieces, not children, and the early return keeps them
    // from being walked a second time.
    if (auto block = std::dynamic_pointer_cast<TextBlock>(element)) {
        node.text = Utf8(block->Text());
        int index = 0;
        block->VisitChildren([&](const DependencyObjectPtr& child) {
            auto childPath = node.path;
            childPath.push_back(index++);
            Pieces(child, childPath, false, false, node.pieces);
        });
        return node;
    }
    if (auto box = std::dynamic_pointer_cast<TextBox>(element)) {
        node.text = Utf8(box->Text());
        node.readOnly = box->IsReadOnly();
        node.header = Plain(*box, L"Header");
        node.placeholder = Plain(*box, L"PlaceholderText");
        return node;
    }
    if (auto toggle = std::dynamic_pointer_cast<Primitives::ToggleButton>(element)) node.checked = toggle->IsChecked();
    if (auto bar = std::dynamic_pointer_cast<AppBarButton>(element)) {
        node.label = Utf8(bar->Label());
        node.icon = IconOf(bar->Icon());
    } else if (auto barToggle = std::dynamic_pointer_cast<AppBarToggleButton>(element)) {
        node.label = Utf8(barToggle->Label());
        node.icon = IconOf(barToggle->Icon());
    }
    // Anything but "Collapsed" counts as shown, including a property that was never set.
    node.labelShown = Plain(*element, L"LabelPosition") != "Collapsed";
    if (auto content = std::dynamic_pointer_cast<ContentControl>(element)) {
        node.text = Utf8(winrt::unbox_string(content->Content()));
        if (!node.icon.empty() || !node.label.empty()) return node;  // the icon is not a child of the bar
    }
    if (auto grid = std::dynamic_pointer_cast<Grid>(element)) {
        node.starRows = StarDefinitions(*grid, true);
        node.starColumns = StarDefinitions(*grid, false);
    }
    TakeChildren(element, node);
    return node;
}

}  // namespace

// Builds a text from kinds, piece counts and nesting: a panel of kind P holding one text of kind T
// with two pieces gives "P(0T(2))". Texts, sizes and states are left out, so snapshots that differ
// only in those have equal shapes.
std::string ElementSnapshot::Shape() const {
    std::string shape = std::to_string(static_cast<int>(kind)) + "(" + std::to_string(pieces.size());
    for (const auto& child : children) shape += child.Shape();
    return shape + ")";
}

// Must run on the element's own thread, since it reads the live tree. Null content gives a default
// snapshot; the root has an empty path.
ElementSnapshot TakeSnapshot(const std::shared_ptr<UIElement>& content) {
    if (!content) return {};
    return Take(content, {});
}

// The inverse of the paths recorded by Take: {1, 0} is the first child of the content's second
// child, and an empty path is the content itself. A path gives positions, not identities, so after
// the tree has changed it may lead to another element or to null.
std::shared_ptr<DependencyObject> ElementAtPath(const std::shared_ptr<UIElement>& content,
                                                const std::vector<int>& path) {
    DependencyObjectPtr element = content;
    for (int wanted : path) {
        if (!element) return nullptr;
        DependencyObjectPtr found;
        int index = 0;
        element->VisitChildren([&](const DependencyObjectPtr& child) {
            // The visit runs on through the remaining children; an index past the last one leaves
            // found null.
            if (index++ == wanted) found = child;
        });
        element = found;
    }
    return element;
}

// Maps the glyph codes in use to themed icon names. A glyph without an entry gets the
// "image-missing" icon, so a newly used glyph needs a case here.
std::string IconNameForGlyph(char32_t glyph) {
    switch (glyph) {
    case 0xE7F4: return "video-display-symbolic";  // the session
    case 0xE740: return "view-fullscreen-symbolic";
    case 0xE769: return "media-playback-pause-symbolic";
    case 0xE777: return "system-reboot-symbolic";
    case 0xE713: return "emblem-system-symbolic";  // settings
    case 0xE72C: return "view-refresh-symbolic";
    case 0xEDA2: return "drive-harddisk-symbolic";
    case 0xE897: return "help-browser-symbolic";
    case 0xE946: return "help-about-symbolic";
    default: return "image-missing";
    }
}

}  // namespace platform::presenters::gtk
