/*
 * Turns XAML markup into a tree of objects, or fills an object that already exists. The text is
 * parsed by pugixml and walked depth first: an element's tag picks a type from a table, its
 * attributes are set as text, the application's own texts are laid over them, and then its
 * children are loaded and handed to it. One loader serves one document, because the parsed tree,
 * the names already used and the resource map are shared by the whole recursion. Parse must run
 * before Load, and the loader must outlive the nodes it returns. Errors in the markup are thrown
 * with the source name and a line number.
 */
#include <winrt/Windows.UI.Xaml.Markup.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <pugixml.hpp>

#include <winrt/Windows.ApplicationModel.Resources.h>
#include <winrt/Windows.UI.Xaml.Controls.h>

#include "kernel/UtfText.h"

#include "xaml/ApplicationFolder.h"

namespace winrt::Windows::UI::Xaml {

namespace {

using namespace Controls;
using namespace Documents;
using Windows::ApplicationModel::Resources::Core::ResourceManager;
using Windows::ApplicationModel::Resources::Core::ResourceMap;

struct ElementKind {
    std::function<std::shared_ptr<DependencyObject>()> create;
    // Tests with dynamic_cast, so an object of a class derived from the tag's type also passes.
    // This lets a Page subclass be the target of a <Page> root.
    std::function<bool(const DependencyObject&)> isInstance;
};

template <class T>
std::pair<const std::string, ElementKind> Kind(const char* tag) {
    return {tag,
            ElementKind{[] { return std::static_pointer_cast<DependencyObject>(std::make_shared<T>()); },
                        [](const DependencyObject& object) { return dynamic_cast<const T*>(&object) != nullptr; }}};
}

const std::map<std::string, ElementKind>& ElementKinds() {
    // Built on the first call and shared afterwards. Lookup is by exact tag, case included, so
    // <button> is not found.
    static const std::map<std::string, ElementKind> kinds = {
        Kind<AppBarButton>("AppBarButton"),
        Kind<AppBarToggleButton>("AppBarToggleButton"),
        Kind<Bold>("Bold"),
        Kind<Border>("Border"),
        Kind<Button>("Button"),
        Kind<ColumnDefinition>("ColumnDefinition"),
        Kind<FontIcon>("FontIcon"),
        Kind<Grid>("Grid"),
        Kind<Hyperlink>("Hyperlink"),
        Kind<HyperlinkButton>("HyperlinkButton"),
        Kind<Italic>("Italic"),
        Kind<LineBreak>("LineBreak"),
        Kind<Page>("Page"),
        Kind<RowDefinition>("RowDefinition"),
        Kind<Run>("Run"),
        Kind<ScrollViewer>("ScrollViewer"),
        Kind<Span>("Span"),
        Kind<StackPanel>("StackPanel"),
        Kind<SymbolIcon>("SymbolIcon"),
        Kind<TextBlock>("TextBlock"),
        Kind<TextBox>("TextBox"),
        Kind<Primitives::ToggleButton>("ToggleButton"),
        Kind<Underline>("Underline"),
        Kind<UserControl>("UserControl"),
    };
    return kinds;
}

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Markup text as XAML shows it: runs of white space become one space; space next to the
// start or end of the content, or next to a line break, goes away.
std::wstring CollapseSpace(std::wstring_view text, bool trimStart, bool trimEnd) {
    std::wstring result;
    // A space is written only once the next visible character arrives, which is how a run becomes
    // one space. For "  a \n b " the result is "a b" with both trims and " a b " with neither.
    bool pendingSpace = false;
    for (wchar_t c : text) {
        if (IsSpace(c)) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !(result.empty() && trimStart)) result.push_back(L' ');
        pendingSpace = false;
        result.push_back(c);
    }
    // Text that is nothing but space leaves one space when neither side is trimmed, and nothing
    // when either side is.
    if (pendingSpace && !trimEnd && !(result.empty() && trimStart)) result.push_back(L' ');
    return result;
}

bool PreservesSpace(pugi::xml_node node) {
    // The nearest xml:space wins, so a "default" inside a "preserve" turns collapsing back on.
    // Text nodes have no attributes, so for them the search really starts at the parent.
    for (; node; node = node.parent()) {
        auto space = node.attribute("xml:space");
        if (space) return std::string_view(space.value()) == "preserve";
    }
    return false;
}

bool IsLineBreakOrEdge(pugi::xml_node node) {
    // A null node means there is no sibling, that is, the edge of the content. Other elements are
    // not edges: in "a <Bold>b</Bold>" the first text stays "a " and the words remain apart.
    return !node || (node.type() == pugi::node_element && std::string_view(node.name()) == "LineBreak");
}

class MarkupLoader {
public:
    MarkupLoader(std::string text, std::wstring source) : text_(std::move(text)), source_(std::move(source)) {}

    pugi::xml_node Parse() {
        // parse_ws_pcdata keeps text nodes made only of space, which Load needs between inline
        // elements. The buffer is copied by pugixml, so text_ stays intact, and with UTF-8 fixed
        // the offsets count its bytes.
        auto result = document_.load_buffer(text_.data(), text_.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                                            pugi::encoding_utf8);
        if (!result) Fail(static_cast<std::size_t>(result.offset), platform::Utf8ToWide(result.description()));
        auto root = document_.document_element();
        if (!root) Fail(0, L"the markup has no root element");
        return root;
    }

    // A null target means the element is created here; otherwise the given object is filled in
    // place. Only the root can bring a target, as nested calls pass null.
    std::shared_ptr<DependencyObject> Load(pugi::xml_node node, std::shared_ptr<DependencyObject> target) {
        std::string tag = node.name();
        // Dotted tags are handled by the child loop of their owner, so one arriving here is either
        // the root or placed directly inside another property element.
        if (tag.find('.') != std::string::npos) Fail(node, L"a property element must be inside its element");
        auto kind = ElementKinds().find(tag);
        if (kind == ElementKinds().end()) Fail(node, L"unknown element <" + platform::Utf8ToWide(tag) + L">");
        if (target) {
            if (!kind->second.isInstance(*target))
                Fail(node, L"the root <" + platform::Utf8ToWide(tag) + L"> does not describe this component");
        } else {
            target = kind->second.create();
        }

        std::wstring uid;
        for (auto attribute : node.attributes()) {
            std::string_view name = attribute.name();
            std::wstring value = platform::Utf8ToWide(attribute.value());
            // These carry nothing to set on the object. xml:space is read later by PreservesSpace,
            // and the prefixed names must be skipped before the check below that rejects unknown
            // prefixes.
            if (name == "xmlns" || name.starts_with("xmlns:") || name.starts_with("mc:") || name.starts_with("d:") ||
                name == "xml:space")
                continue;
            if (name == "x:Uid") {
                uid = value;
                continue;
            }
            if (name == "x:Name" || name == "Name") {
                if (value.empty()) Fail(node, L"an empty name");
                // Both spellings share one set for the whole document, so <Grid x:Name="a"><Button
                // Name="a"/></Grid> fails.
                if (!names_.insert(value).second) Fail(node, L"the name '" + value + L"' is used twice");
                Set(node, *target, L"Name", value);
                continue;
            }
            // Other x: attributes are ignored. This has to follow the x:Uid and x:Name cases, or
            // those would be lost too.
            if (name.starts_with("x:")) continue;
            if (name.find(':') != std::string_view::npos)
                Fail(node, L"unknown attribute " + platform::Utf8ToWide(std::string(name)));
            Set(node, *target, platform::Utf8ToWide(std::string(name)), value);
        }
        // Waits until the attributes are done, so a resource text replaces an attribute's value
        // wherever x:Uid stands in the tag.
        if (!uid.empty()) ApplyTexts(node, *target, uid);

        for (auto child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) {
                std::string childTag = child.name();
                auto dot = childTag.find('.');
                if (dot != std::string::npos) {
                    LoadPropertyElement(child, *target, childTag.substr(0, dot) == tag, childTag, dot);
                    continue;
                }
                auto content = target->ContentProperty();
                if (content.empty()) Fail(child, L"<" + platform::Utf8ToWide(tag) + L"> cannot hold content");
                // The child is complete, with its own children, before the parent receives it.
                auto value = Load(child, nullptr);
                SetObject(child, *target, content, value);
            } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                std::wstring text = platform::Utf8ToWide(child.value());
                bool allSpace = std::all_of(text.begin(), text.end(), IsSpace);
                // Space between elements is just indentation, except among inlines, where
                // "<Bold>a</Bold> <Bold>b</Bold>" needs it as a run of one space. This test comes
                // before PreservesSpace, so xml:space does not keep indentation elsewhere.
                if (allSpace && target->ContentProperty() != L"Inlines") continue;
                if (!PreservesSpace(child))
                    text = CollapseSpace(text, IsLineBreakOrEdge(child.previous_sibling()),
                                         IsLineBreakOrEdge(child.next_sibling()));
                if (text.empty()) continue;
                auto content = target->ContentProperty();
                if (content != L"Inlines" && content != L"Content" && content != L"Text")
                    Fail(child, L"<" + platform::Utf8ToWide(tag) + L"> cannot hold text");
                // An inline collection takes objects, so the text is wrapped in a Run; the other
                // content properties take it as a string.
                if (content == L"Inlines")
                    SetObject(child, *target, content, std::make_shared<Run>(hstring(text)));
                else
                    Set(child, *target, std::wstring(content), text);
            }
        }
        return target;
    }

    [[noreturn]] void Fail(pugi::xml_node node, const std::wstring& reason) {
        Fail(static_cast<std::size_t>(node.offset_debug() < 0 ? 0 : node.offset_debug()), reason);
    }

    [[noreturn]] void Fail(std::size_t offset, const std::wstring& reason) {
        std::size_t line = 1;
        for (std::size_t i = 0; i < offset && i < text_.size(); ++i)
            if (text_[i] == '\n') ++line;
        throw hresult_error(E_XAMLPARSEFAILED,
                            hstring(source_ + L", line " + std::to_wstring(line) + L": " + reason + L"."));
    }

private:
    void LoadPropertyElement(pugi::xml_node node, DependencyObject& target, bool own, const std::string& tag,
                             std::size_t dot) {
        // Only the exact tag of the enclosing element counts as its own. Inside <Grid>,
        // "Grid.RowDefinitions" becomes "RowDefinitions"; inside <Button>, "Grid.Row" keeps its
        // full name for SetValue.
        std::wstring property = platform::Utf8ToWide(own ? tag.substr(dot + 1) : tag);
        bool hasElements = false;
        std::wstring text;
        for (auto child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) {
                hasElements = true;
                auto value = Load(child, nullptr);
                SetObject(child, target, property, value);
            } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                text += platform::Utf8ToWide(child.value());
            }
        }
        // Text counts only when there are no child elements. An empty property element therefore
        // sets an empty string.
        if (!hasElements) {
            if (!PreservesSpace(node)) text = CollapseSpace(text, true, true);
            Set(node, target, property, text);
        }
    }

    void Set(pugi::xml_node node, DependencyObject& target, const std::wstring& property, const std::wstring& value) {
        try {
            target.SetValue(property, hstring(value));
        } catch (const hresult_error& error) {
            // The message survives and gains a position, but the original error code is replaced
            // by E_XAMLPARSEFAILED.
            Fail(node, property + L": " + error.message().str());
        }
    }

    void SetObject(pugi::xml_node node, DependencyObject& target, std::wstring_view property,
                   const std::shared_ptr<DependencyObject>& value) {
        bool taken = false;
        try {
            taken = target.SetObjectValue(property, value);
        } catch (const hresult_error& error) {
            Fail(node, std::wstring(property) + L": " + error.message().str());
        }
        if (!taken) Fail(node, L"there is no property " + std::wstring(property) + L" to hold this element");
    }

    // The texts "Uid/Property" of the application override what the markup says.
    void ApplyTexts(pugi::xml_node node, DependencyObject& target, const std::wstring& uid) {
        // Fetched at the first x:Uid, so markup without one loads even when there is no resource
        // file. Keeping the pointer gives the whole document the same map if the cache is reset
        // meanwhile.
        if (!texts_) texts_ = ResourceManager::Current().MainResourceMap();
        std::vector<std::pair<std::wstring, hstring>> values;
        texts_->VisitPrefix(uid + L"/", [&](std::wstring_view property, const hstring& text) {
            // For uid "Save" the key "Save/Text" yields "Text", while "Save/a/b" is passed over
            // because its rest still has a slash.
            if (property.find(L'/') == std::wstring_view::npos && !property.empty())
                values.emplace_back(std::wstring(property), text);
        });
        for (const auto& [property, text] : values) Set(node, target, property, text.str());
    }

    // Kept after parsing because Fail counts lines in it.
    std::string text_;
    std::wstring source_;
    pugi::xml_document document_;
    std::set<std::wstring> names_;
    std::shared_ptr<const ResourceMap> texts_;
};

std::string ReadMarkupFile(const std::filesystem::path& path, const std::wstring& source) {
    // Binary mode leaves line ends untouched, so the parser sees the file's own bytes.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                            hstring(L"The markup file " + source + L" was not found."));
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

namespace Markup {

std::shared_ptr<DependencyObject> XamlReader::Load(std::wstring_view markup) {
    MarkupLoader loader(platform::WideToUtf8(markup), L"markup");
    return loader.Load(loader.Parse(), nullptr);
}

}  // namespace Markup

void Application::LoadComponent(const std::shared_ptr<DependencyObject>& component, const Foundation::Uri& uri) {
    if (!component) throw hresult_error(E_POINTER);
    // Checked before the file is read or the component touched. Values are set as the walk goes
    // on, so a failure part way leaves the earlier ones in place.
    component->VerifyAccess();
    auto address = uri.AbsoluteUri();
    auto path = platform::xaml::ResolveApplicationUri(address);
    MarkupLoader loader(ReadMarkupFile(path, address.str()), address.str());
    loader.Load(loader.Parse(), component);
}

}  // namespace winrt::Windows::UI::Xaml
