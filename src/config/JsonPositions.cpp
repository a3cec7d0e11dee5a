// The position index walks the text once without recursion, so that nesting of any depth the
// parser accepted is indexed too.
#include "config/JsonPositions.h"

#include <algorithm>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace {

// The UTF-8 byte-order mark. Index starts behind it and PositionOf gives it no column, but offsets
// still count from the first byte of the text.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Escapes one key for use in a pointer: "a/b~c" gives "a~1b~0c". One pass over the key means an
// inserted tilde is not escaped again.
std::string PointerToken(const std::string& key) {
    std::string token;
    for (char c : key) {
        if (c == '~') {
            token += "~0";
        } else if (c == '/') {
            token += "~1";
        } else {
            token += c;
        }
    }
    return token;
}

// A pointer token that names a list position, or npos.
std::size_t ListIndex(const std::string& token) {
    // Eighteen digits at most keep the sum below within a 64-bit size_t. A leading zero is
    // refused, so "0" is a position and "01" is not.
    if (token.empty() || token.size() > 18 || (token.size() > 1 && token[0] == '0')) return std::string::npos;
    std::size_t index = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return std::string::npos;
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return index;
}

// A list or object whose closing bracket the walk has not reached yet. Index keeps these on its
// own stack in place of recursion.
struct Container {
    bool IsObject = false;
    std::size_t Node = 0;
    std::size_t NextIndex = 0;
    std::unordered_map<std::string, std::size_t> Keys;  // key -> offset of its latest occurrence
};

}  // namespace

JsonPositions::JsonPositions(std::string_view text) : text_(text) {
    // The first line starts at 0 even in an empty text, so PositionOf finds a line start at or
    // before any offset.
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '\n') lineStarts_.push_back(i + 1);
    }
    Index();
}

void JsonPositions::Index() {
    const std::size_t end = text_.size();
    std::size_t pos = text_.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
    auto skipSpace = [&] {
        while (pos < end && IsSpace(text_[pos])) ++pos;
    };
    // Past the closing quote of the string that starts at pos.
    auto skipString = [&] {
        // Expects pos on the opening quote. A backslash skips two bytes so that an escaped quote
        // does not end the string; that can step past the end, which the min below brings back.
        ++pos;
        while (pos < end && text_[pos] != '"') pos += text_[pos] == '\\' ? 2 : 1;
        pos = std::min(pos + 1, end);
    };

    std::vector<Container> open;
    Node next;  // the value that comes next, before its offset is known
    bool expectValue = true;
    while (pos < end) {
        skipSpace();
        if (pos >= end) break;
        if (expectValue) {
            next.ValueOffset = pos;
            const std::size_t node = nodes_.size();
            // The root is node 0 and has no parent to be linked to. Other values are linked before
            // push_back, because growing nodes_ would leave the parent reference dangling.
            if (!nodes_.empty()) {
                Node& parent = nodes_[next.Parent];
                if (next.KeyOffset == std::string_view::npos) {
                    parent.Elements.push_back(node);
                } else {
                    // Assignment lets a later member with the same key replace the earlier one, so
                    // Find reaches the last occurrence.
                    parent.Members[next.Token] = node;
                }
            }
            nodes_.push_back(std::move(next));
            // A move leaves the old KeyOffset in place; without this reset a list element after a
            // member would pass for a member.
            next = Node();
            const char c = text_[pos];
            if (c == '{' || c == '[') {
                open.push_back({c == '{', node, 0, {}});
                ++pos;
                skipSpace();
                // An empty container is closed here, since the code below expects a first member
                // or element. A container with content falls through to it with expectValue still
                // true.
                if (pos < end && (text_[pos] == '}' || text_[pos] == ']')) {
                    ++pos;
                    open.pop_back();
                    expectValue = false;
                    continue;
                }
            } else {
                if (c == '"') {
                    skipString();
                } else {
                    while (pos < end && !IsSpace(text_[pos]) && text_[pos] != ',' && text_[pos] != ']' &&
                           text_[pos] != '}')
                        ++pos;
                }
                expectValue = false;
                continue;
            }
        } else {
            // The root value is complete, so nothing further is indexed.
            if (open.empty()) break;
            const char c = text_[pos++];
            if (c == '}' || c == ']') {
                open.pop_back();
                continue;
            }
            if (c != ',') break;  // not JSON the parser accepted
            skipSpace();
        }

        // At the start of the next member or element of the innermost container.
        Container& container = open.back();
        next.Parent = container.Node;
        if (!container.IsObject) {
            next.Token = std::to_string(container.NextIndex++);
            expectValue = true;
            continue;
        }
        const std::size_t keyStart = pos;
        if (pos >= end || text_[pos] != '"') break;  // not JSON the parser accepted
        skipString();
        try {
            next.Token = nlohmann::json::parse(text_.substr(keyStart, pos - keyStart)).get<std::string>();
        } catch (const nlohmann::json::exception&) {
            break;  // not JSON the parser accepted
        }
        skipSpace();
        if (pos < end && text_[pos] == ':') ++pos;
        next.KeyOffset = keyStart;
        // Each repeat is paired with the occurrence just before it. In {"a":1,"a":2,"a":3} the
        // keys start at 1, 7 and 13, which records the pairs 1, 7 and 7, 13.
        if (auto [it, added] = container.Keys.try_emplace(next.Token, keyStart); !added) {
            repeated_.push_back({PointerOf(container.Node) + "/" + PointerToken(next.Token), it->second, keyStart});
            it->second = keyStart;
        }
        expectValue = true;
    }
}

std::string JsonPositions::PointerOf(std::size_t node) const {
    // Tokens are gathered from the node up to the root and written in reverse. The root itself
    // gives the empty pointer.
    std::vector<const std::string*> tokens;
    for (; node != 0; node = nodes_[node].Parent) tokens.push_back(&nodes_[node].Token);
    std::string pointer;
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) pointer += "/" + PointerToken(**it);
    return pointer;
}

// The node of a pointer; a repeated key finds its last occurrence, which is the one that counts.
std::size_t JsonPositions::Find(const std::string& pointer) const {
    if (nodes_.empty()) return std::string_view::npos;
    std::size_t node = 0;
    // Starting at 1 passes the leading slash. The empty pointer skips the loop and finds the root,
    // while "/" looks up the member with the empty key.
    for (std::size_t start = 1; start <= pointer.size();) {
        std::size_t stop = pointer.find('/', start);
        if (stop == std::string::npos) stop = pointer.size();
        std::string token;
        for (std::size_t i = start; i < stop; ++i) {
            // Decoding from left to right in one pass turns "~01" into "~1" and not into a slash.
            if (pointer[i] == '~' && i + 1 < stop) {
                token += pointer[++i] == '1' ? '/' : '~';
            } else {
                token += pointer[i];
            }
        }
        const Node& parent = nodes_[node];
        // Members come first, so the key "0" of an object is found by name. A list has no members
        // and goes on to the position.
        if (const auto member = parent.Members.find(token); member != parent.Members.end()) {
            node = member->second;
        } else {
            const std::size_t index = ListIndex(token);
            // This also catches the npos of ListIndex, and a key missing from an object, whose
            // Elements are empty.
            if (index >= parent.Elements.size()) return std::string_view::npos;
            node = parent.Elements[index];
        }
        start = stop + 1;
    }
    return node;
}

std::size_t JsonPositions::ValueOffset(const std::string& pointer) const {
    const std::size_t node = Find(pointer);
    return node == std::string_view::npos ? node : nodes_[node].ValueOffset;
}

// The root and list elements have no key, so they give npos just as an unknown pointer does.
std::size_t JsonPositions::KeyOffset(const std::string& pointer) const {
    const std::size_t node = Find(pointer);
    return node == std::string_view::npos ? node : nodes_[node].KeyOffset;
}

TextPosition JsonPositions::PositionOf(std::size_t offset) const {
    // An offset past the text, npos included, is taken as its end.
    offset = std::min(offset, text_.size());
    const auto line = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) - 1;
    std::size_t start = *line;
    if (start == 0 && text_.substr(0, kBom.size()) == kBom) start = std::min(offset, kBom.size());
    std::size_t column = 1;
    for (std::size_t i = start; i < offset; ++i) {
        // UTF-8 continuation bytes (10xxxxxx) add no column, so a two-byte character counts once.
        if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    }
    return {static_cast<std::size_t>(line - lineStarts_.begin()) + 1, column};
}
